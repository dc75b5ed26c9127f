// The router with the application's real table, from both paths.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/url.hpp"
#include "bridge/names.hpp"
#include "bridge/router.hpp"
#include "shell/arguments.hpp"

namespace varno::bridge {
namespace {

// The tests below paste this into JSON text with fmt, unescaped, so a replacement must not contain
// a quote or a backslash. It is 20 characters long, which the shortened key of the wrong-key test
// relies on.
constexpr std::string_view kKey = "Kx8[r&d)2P{a!4=m@z#Q";

// Features that exist here: notification (with two commands) and one that
// keeps its responder to answer later.
struct Fixture {
  // Filled before the fake feature looks at the command, so an empty list proves that a call was
  // stopped earlier.
  std::vector<FeatureCall> calls;
  std::vector<std::string> diagnostics;
  // A responder kept here leaves its call open until a test answers it or clears the list.
  std::vector<Reply> parked;

  // The callbacks hold a pointer to this fixture. It has to outlive the router and stay in place,
  // so the tests declare it first and use it through one name.
  Router router() {
    auto table = application_table("varno.test");
    EXPECT_TRUE(table) << table.error().text;
    RouterConfig config;
    config.invoke_key = kKey;
    config.app_origins = {"varno://localhost"};
    config.table = std::move(*table);
    // The opener is left out although the table grants it, which gives the router a command that
    // is allowed but has no feature.
    config.features.exists = [](std::string_view f) { return f == "notification" || f == "webview"; };
    config.features.run = [this](FeatureCall call, Reply respond) {
      calls.push_back(call);
      if (call.command == "is_permission_granted") {
        respond(Answer{true, std::nullopt});
      } else if (call.command == "notify") {
        const auto& args = call.payload.json;
        // This check has to come before the lookup below, since operator[] on a const JSON object
        // is undefined for a missing key.
        if (!args.is_object() || !args.contains("options"))
          return respond(fail(shell::missing_key_error(call.command, "options")));
        // The byte FF is not valid UTF-8, so this error text cannot be put into JSON as it stands.
        if (args["options"] == "raro") return respond(fail("mal \xFF"));
        respond(Answer{nullptr, std::nullopt});
      } else if (call.command == "print") {
        parked.push_back(std::move(respond));
      } else {
        // Reached by commands the table allows and this fake lacks, such as cancel.
        respond(fail(fmt::format("Command {} not found", call.command)));
      }
    };
    config.diagnostic = [this](std::string_view line) { diagnostics.emplace_back(line); };
    return Router(std::move(config));
  }
};

// The window name serves as both window and webview label. A test that needs the two to differ has
// to set the sender itself.
Call call(std::string command, std::string address, nlohmann::json args = nlohmann::json::object(),
          std::string key = std::string(kKey), std::string window = "principal") {
  Call c;
  c.command = std::move(command);
  c.caller_address = std::move(address);
  c.payload.json = std::move(args);
  c.key = std::move(key);
  c.callback = 1;
  c.error = 2;
  c.sender = {window, window};
  return c;
}

// Sends the call as a page's fetch does, through the "ipc" scheme, and reads
// the reply back into the outcome the page's script resolves with.
Handling route(Router& router, const Call& c, Reply respond) {
  // The command is encoded as one path segment, so its colon and bar travel as %3A and %7C. A null
  // argument is sent as an empty body, which the parser reads as an empty object.
  SchemeRequest r{"POST",
                  "ipc://localhost/" + url::percent_encode(c.command, url::EncodeSet::component),
                  c.headers,
                  c.payload.json.is_null() ? std::string() : c.payload.json.dump(),
                  c.sender};
  r.headers.push_back({"Content-Type", "application/json"});
  r.headers.push_back({std::string(names::invoke_key_header), c.key});
  // The caller goes into the Origin header as given, so a test may pass an address with a path
  // here.
  r.headers.push_back({"Origin", c.caller_address});
  r.headers.push_back({std::string(names::callback_header), std::to_string(c.callback)});
  r.headers.push_back({std::string(names::error_header), std::to_string(c.error)});
  // For a held call this callback does not run, and the caller's respond is then dropped without
  // having been called.
  return router.on_scheme_request(std::move(r), [respond = std::move(respond)](SchemeReply reply) {
    const auto status = find_header(reply.headers, names::response_status_header);
    if (!status) return respond(fail(reply.body));  // the request itself was refused
    // An error body is a JSON string, so it has to be parsed to lose its quotes and escapes before
    // it is compared.
    if (*status == "error") return respond(fail(nlohmann::json::parse(reply.body).get<std::string>()));
    // Bytes are taken as they are; they must not reach the JSON parser below, which would throw.
    if (find_header(reply.headers, "Content-Type") == "application/octet-stream")
      return respond(Answer{nullptr, std::move(reply.body)});
    respond(Answer{nlohmann::json::parse(reply.body), std::nullopt});
  });
}

// The outcome starts as an error, so a call that was not answered cannot be mistaken for a
// success. The flag tells the two apart.
struct Seen {
  bool answered = false;
  Outcome outcome = fail("");
};

TEST(Router, ChecksInOrderKeyThenTableThenFeature) {
  const std::string service = "https://varno.test";
  const nlohmann::json notify_args = {{"options", {{"title", "Hola"}}}};
  struct Case {
    Call in;
    std::optional<std::string> error;  // nullopt: answered "ok"
  };
  // The texts show which stage refused. "plugin:nonexistent|run" stops at the table, the opener
  // passes it and fails for want of a feature, and cancel gets as far as the feature. A name
  // without the plugin prefix, such as hola, gets "not found" and no mention of the ACL.
  const std::vector<Case> cases = {
      {call("plugin:notification|notify", service, notify_args), std::nullopt},
      {call("plugin:notification|notify", "varno://localhost", notify_args), std::nullopt},
      // a feature that does not exist is refused by the table, not reported missing
      {call("plugin:nonexistent|run", service), "Command plugin:nonexistent|run not allowed by ACL"},
      {call("plugin:process|exit", service, {{"code", 3}}), "Command plugin:process|exit not allowed by ACL"},
      {call("plugin:window-state|save_window_state", service),
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      {call("plugin:updater|check", "varno://localhost"), "Command plugin:updater|check not allowed by ACL"},
      {call("plugin:notification|notify", "https://www.varno.test", notify_args),
       "Command plugin:notification|notify not allowed by ACL"},
      {call("plugin:notification|notify", service, notify_args, std::string(kKey), "otra"),
       "Command plugin:notification|notify not allowed by ACL"},
      // allowed by the table, but no such feature in this program
      {call("plugin:opener|open_url", service, {{"url", "https://example.org"}}), "plugin opener not found"},
      // the feature's own answer for a command it lacks
      {call("plugin:notification|cancel", service), "Command cancel not found"},
      {call("plugin:notification|notify", service), "command notify missing required key options"},
      {call("hola", service), "Command hola not found"},
      {call(std::string(names::channel_fetch_command), service), "missing channel id header"},
  };
  for (const auto& c : cases) {
    // Each case has its own fixture, because the check on calls below needs a list that starts
    // empty.
    Fixture f;
    auto router = f.router();
    Seen seen;
    const auto handling = route(router, c.in, [&](Outcome o) {
      seen.answered = true;
      seen.outcome = std::move(o);
    });
    // A refusal is an answer too; only a wrong key leaves a call held.
    EXPECT_EQ(handling, Handling::answered) << c.in.command;
    ASSERT_TRUE(seen.answered) << c.in.command;
    if (c.error) {
      ASSERT_FALSE(seen.outcome) << c.in.command;
      EXPECT_EQ(seen.outcome.error().text, *c.error);
    } else {
      EXPECT_TRUE(seen.outcome) << c.in.command << ": " << seen.outcome.error().text;
    }
    const bool reached_feature = !f.calls.empty();
    // The fake is reached on success and for the two errors it makes itself. The lower-case
    // "command " matches the missing-key text, while "Command hola not found" starts with a
    // capital and so counts as not reached.
    const bool should_reach = !c.error || c.error->starts_with("Command cancel") || c.error->starts_with("command ");
    EXPECT_EQ(reached_feature, should_reach) << c.in.command;
  }
}

TEST(Router, WrongKeyIsHeldAndReportedOncePerPageWithItsCount) {
  // The near misses are a changed last character, no key, one character too many, and the first 19
  // of 20.
  for (const std::string& key : {std::string("Kx8[r&d)2P{a!4=m@z#R"), std::string(""),
                                 std::string(kKey) + "x", std::string(kKey).substr(0, 19)}) {
    Fixture f;
    auto router = f.router();
    bool answered = false;
    // a forbidden command too: the key is checked before anything is answered
    for (int i = 0; i < 500; ++i) {
      for (const auto* cmd : {"plugin:notification|notify", "plugin:process|exit"}) {
        // The forbidden command is held just like the allowed one. Any difference would tell a
        // caller without the key what the table holds.
        const auto h = route(router, call(cmd, "https://varno.test", {}, key), [&](Outcome) { answered = true; });
        EXPECT_EQ(h, Handling::held);
      }
    }
    EXPECT_FALSE(answered);
    EXPECT_TRUE(f.calls.empty());
    // The first refusal is written at once, and the others are only counted until the page leaves.
    ASSERT_EQ(f.diagnostics.size(), 1u) << "one line while the page stays";
    router.page_left("otra");  // another view's page: nothing of this one's
    ASSERT_EQ(f.diagnostics.size(), 1u);
    router.page_left("principal");
    ASSERT_EQ(f.diagnostics.size(), 2u);
    // Two commands in 500 rounds make 1000 refusals. The spaces in the search keep a longer number
    // from matching.
    EXPECT_NE(f.diagnostics[1].find(" 1000 "), std::string::npos) << f.diagnostics[1];
    for (const auto& line : f.diagnostics) {
      // Not even the first eight characters of the real key may appear in a diagnostic.
      EXPECT_EQ(line.find(kKey.substr(0, 8)), std::string::npos) << line;
      // Searching for an empty string finds it at position 0 in any line, so that key would fail
      // the check for no reason.
      if (!key.empty()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
      }
      EXPECT_EQ(line.find('\n'), std::string::npos);
    }
    // The next page starts again, and a page with one refusal says no count.
    route(router, call("plugin:notification|notify", "https://varno.test", {}, key), [](Outcome) {});
    // The new refusal brought the list from two lines to three. Leaving adds none, since there is
    // nothing beyond that line to count, and the second call finds no refusals at all.
    router.page_left("principal");
    router.page_left("principal");
    EXPECT_EQ(f.diagnostics.size(), 3u);
  }
}

// Uses print because the fake keeps its responder, so the same call also shows what happens when
// the answer comes late.
TEST(Router, FeatureSeesCallerLabelsAndGrantScopes) {
  Fixture f;
  auto router = f.router();
  Seen seen;
  route(router, call("plugin:webview|print", "https://varno.test/app/"), [&](Outcome o) {
    seen.answered = true;
    seen.outcome = std::move(o);
  });
  // The checks that follow read entry 0, so the test stops here if the call did not arrive.
  ASSERT_EQ(f.calls.size(), 1u);
  const auto& c = f.calls[0];
  EXPECT_EQ(c.feature, "webview");
  EXPECT_EQ(c.command, "print");
  EXPECT_FALSE(c.caller.origin.local);
  // The feature gets the address as it was sent, with its path, although the table judged the
  // origin alone.
  EXPECT_EQ(c.caller.address, "https://varno.test/app/");
  EXPECT_EQ(c.caller.sender.window_label, "principal");
  ASSERT_EQ(c.grants.size(), 1u);
  EXPECT_EQ(c.grants[0].capability, "varno-web");

  // Answered later, once; a second answer is dropped.
  EXPECT_FALSE(seen.answered);
  // The responder writes into seen, which is destroyed before the fixture. One still unanswered at
  // the end of a test would report its own loss into a dead object, so it has to be answered or
  // cleared first.
  ASSERT_EQ(f.parked.size(), 1u);
  // Both answers go through the same responder, and it is the first that counts.
  f.parked[0](Answer{"primero", std::nullopt});
  f.parked[0](Answer{"segundo", std::nullopt});
  ASSERT_TRUE(seen.answered && seen.outcome);
  EXPECT_EQ(seen.outcome->json, "primero");
}

TEST(Router, DroppedResponderAnswersWithAnError) {
  Fixture f;
  auto router = f.router();
  Seen seen;
  route(router, call("plugin:webview|print", "varno://localhost"), [&](Outcome o) {
    seen.answered = true;
    seen.outcome = std::move(o);
  });
  EXPECT_FALSE(seen.answered);
  // Destroying the last holder of the responder is what sends the error, so a feature that loses
  // track of a call does not leave the page waiting.
  f.parked.clear();
  ASSERT_TRUE(seen.answered);
  ASSERT_FALSE(seen.outcome);
  EXPECT_EQ(seen.outcome.error().text, "VARNO command plugin:webview|print ended without an answer");
}

// Returns a copy of the value, so the result stays valid after the reply is gone.
std::optional<std::string> header(const SchemeReply& r, std::string_view name) {
  auto v = find_header(r.headers, name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// The command has to come already percent-encoded, unlike in route(). The key is the second
// header, and the test for gone views changes it by that index.
SchemeRequest request(std::string method, std::string command, std::string origin, std::string body,
                      std::string key = std::string(kKey)) {
  return {std::move(method),
          "ipc://localhost/" + command,
          {{"Content-Type", "application/json"},
           {"Varno-Invoke-Key", std::move(key)},
           {"Origin", std::move(origin)},
           {"Varno-Callback", "41"},
           {"Varno-Error", "42"}},
          std::move(body),
          {"principal", "principal"}};
}

TEST(SchemeRequests, RepliesCarryTheirExactHeaders) {
  struct Case {
    SchemeRequest in;
    int status;
    Headers headers;  // in order
    std::string body;
  };
  // These two come first in all the replies below, refusals included. Without them a page of
  // another origin could not read the body or see Varno-Response.
  const Headers cors = {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", "Varno-Response"}};
  auto with = [&cors](Headers extra) {
    Headers h = cors;
    h.insert(h.end(), extra.begin(), extra.end());
    return h;
  };
  const std::string granted = "plugin%3Anotification%7Cis_permission_granted";
  // A refusal by the table is still status 200, with "error" in Varno-Response. A request that
  // could not be read gets 500, and a wrong method 405, without that header. route() tells the two
  // apart by exactly this.
  const std::vector<Case> cases = {
      {request("OPTIONS", granted, "https://varno.test", ""), 200, with({{"Access-Control-Allow-Headers", "*"}}), ""},
      {request("GET", granted, "https://varno.test", ""), 405, with({{"Content-Type", "text/plain"}}),
       "only POST and OPTIONS are allowed"},
      {request("POST", granted, "", ""), 500, with({{"Content-Type", "text/plain"}}), "Origin header is not a valid URL"},
      {request("POST", granted, "https://varno.test", "{}"), 200,
       with({{"Varno-Response", "ok"}, {"Content-Type", "application/json"}}), "true"},
      {request("POST", "plugin%3Anotification%7Cnotify", "https://www.varno.test", "{}"), 200,
       with({{"Varno-Response", "error"}, {"Content-Type", "application/json"}}),
       "\"Command plugin:notification|notify not allowed by ACL\""},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto router = f.router();
    std::optional<SchemeReply> got;
    EXPECT_EQ(router.on_scheme_request(c.in, [&](SchemeReply r) { got = std::move(r); }), Handling::answered);
    ASSERT_TRUE(got) << c.in.method << " " << c.in.url;
    EXPECT_EQ(got->status, c.status) << c.in.url;
    // The sizes have to agree before the loop indexes both lists. The order of the headers is
    // compared as well.
    ASSERT_EQ(got->headers.size(), c.headers.size()) << c.in.url;
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(got->headers[i].name, c.headers[i].name) << c.in.url;
      EXPECT_EQ(got->headers[i].value, c.headers[i].value) << c.in.url;
    }
    EXPECT_EQ(got->body, c.body);
  }

  // When an answer carries bytes they become the body, and its null json is ignored.
  const auto bytes = scheme_reply(Answer{nullptr, std::string("\x01\x02", 2)});
  EXPECT_EQ(header(bytes, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(bytes, "Varno-Response"), "ok");
  EXPECT_EQ(bytes.body, std::string("\x01\x02", 2));
  const auto gone = webview_gone_reply();
  EXPECT_EQ(gone.status, 500);
  EXPECT_EQ(gone.body, "failed to acquire webview reference");
  EXPECT_EQ(header(gone, "Content-Type"), "text/plain");
}

TEST(SchemeRequests, ARequestFromAGoneWebViewIsAnsweredAsSuch) {
  Fixture f;
  auto table = application_table("varno.test");
  ASSERT_TRUE(table);
  // Built by hand because the fixture's configuration does not set webview_exists, which this test
  // is about.
  RouterConfig config;
  config.invoke_key = kKey;
  config.app_origins = {"varno://localhost"};
  config.table = std::move(*table);
  // Every feature exists here, so a refusal below cannot come from a missing one.
  config.features.exists = [](std::string_view) { return true; };
  config.features.run = [&f](FeatureCall call, Reply respond) {
    f.calls.push_back(call);
    respond(Answer{true, std::nullopt});
  };
  config.webview_exists = [](std::string_view label) { return label == "principal"; };
  Router router(std::move(config));
  // Gives nullopt when no reply came, so a held request can be told from an answered one.
  auto send = [&](SchemeRequest r) {
    std::optional<SchemeReply> got;
    (void)router.on_scheme_request(r, [&](SchemeReply reply) { got = std::move(reply); });
    return got;
  };
  const std::string command = "plugin%3Anotification%7Cis_permission_granted";
  // A sender with no labels at all and one whose label names no open view are treated alike.
  for (Sender gone : {Sender{"", ""}, Sender{"otra", "otra"}}) {
    auto r = request("POST", command, "https://varno.test", "{}");
    r.sender = gone;
    auto got = send(r);
    ASSERT_TRUE(got) << gone.webview_label;
    EXPECT_EQ(got->status, 500);
    EXPECT_EQ(got->body, "failed to acquire webview reference");
    // A wrong key from a gone view is no different: there is no page to hold for.
    r.headers[1].value = "nope";
    // In a live view the same key would be held without a reply. An answer here means that the
    // view is looked up before the key is compared.
    got = send(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 500);
    // The method is judged first.
    r.method = "GET";
    // Method, then view, then key: a GET gets 405 even with a gone view and a wrong key, and
    // OPTIONS still gets its 200.
    EXPECT_EQ(send(r)->status, 405);
    r.method = "OPTIONS";
    EXPECT_EQ(send(r)->status, 200);
  }
  EXPECT_TRUE(f.calls.empty());
  // The same request from the open view goes through, which shows that the refusals above were due
  // to the sender.
  auto live = send(request("POST", command, "https://varno.test", "{}"));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  EXPECT_EQ(f.calls.size(), 1u);
}

TEST(SchemeRequests, WrongKeyGetsNoReply) {
  Fixture f;
  auto router = f.router();
  bool replied = false;
  const auto h = router.on_scheme_request(
      request("POST", "plugin%3Anotification%7Cnotify", "https://varno.test", "{}", "nope"),
      [&](SchemeReply) { replied = true; });
  EXPECT_EQ(h, Handling::held);
  EXPECT_FALSE(replied);
  // The line is written although no page has left yet.
  EXPECT_EQ(f.diagnostics.size(), 1u);
}

// The key is looked at before the argument: a wrong-key call is held however
// broken or deep its argument, and a deep one with the right key gets the
// ordinary argument error.
TEST(Router, KeyBeforeArgument) {
  // Far beyond the limit of 128 and yet well-formed, so the depth is the only thing wrong with it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  {
    Fixture f;
    auto router = f.router();
    int replies = 0;
    // One argument is not JSON and the other is too deep. With the key checked first, neither
    // error can come back.
    for (const std::string& body : {std::string("{not json"), deep}) {
      const auto h = router.on_scheme_request(
          request("POST", "plugin%3Anotification%7Cnotify", "https://varno.test", body, "nope"),
          [&](SchemeReply) { ++replies; });
      EXPECT_EQ(h, Handling::held);
    }
    EXPECT_EQ(replies, 0);
    std::vector<SchemeReply> replied;
    // The same fixture is used again with the right key, so the key alone makes the difference
    // between silence and the error.
    router.on_scheme_request(request("POST", "plugin%3Anotification%7Cnotify", "https://varno.test", deep),
                             [&](SchemeReply r) { replied.push_back(std::move(r)); });
    ASSERT_EQ(replied.size(), 1u);
    EXPECT_EQ(replied[0].status, 500);
    EXPECT_EQ(replied[0].body, "VARNO the argument is nested more than 128 levels deep");
    // The argument fails before the feature is called, even though the table allows this command.
    EXPECT_TRUE(f.calls.empty());
  }
  // The doubled braces are fmt's escape for single ones. The deep text is inserted as an argument,
  // so fmt does not read it as a format.
  const auto posted = [&](std::string_view key) {
    return fmt::format(R"({{"cmd":"plugin:notification|notify","callback":7,"error":8,"payload":{},"__varnoClave":"{}"}})",
                       deep, key);
  };
  Fixture f;
  auto router = f.router();
  std::vector<std::string> scripts;
  const auto h = router.on_posted_message({posted("nope"), "https://varno.test/", {"principal", "principal"}},
                                          [&](std::string s) { scripts.push_back(std::move(s)); });
  EXPECT_EQ(h, Handling::held);
  EXPECT_TRUE(scripts.empty());
  // The key is read from the head of the message and the payload only afterwards, so the right key
  // leads on to the depth check.
  router.on_posted_message({posted(kKey), "https://varno.test/", {"principal", "principal"}},
                           [&](std::string s) { scripts.push_back(std::move(s)); });
  ASSERT_EQ(scripts.size(), 1u);
  // The error goes to id 8, the message's error id. Id 7 is for results.
  EXPECT_EQ(scripts[0],
            R"(window["__VARNO_PUENTE__"].runCallback(8, "VARNO the argument is nested more than 128 levels deep");)");
  EXPECT_TRUE(f.calls.empty());
}

TEST(PostedMessages, ThePageAddressIsTheCaller) {
  // The callback is 7 and the error id 8, so the number in the script shows which of the two was
  // called.
  const auto message = [](std::string cmd) {
    return fmt::format(R"({{"cmd":"{}","callback":7,"error":8,"payload":{{}},"options":{{}},"__varnoClave":"{}"}})",
                       cmd, kKey);
  };
  // The caller here is the page's own address: its path is ignored, while www and plain http are
  // refused as they are for requests. An address that cannot be read gets the table's refusal, not
  // a parse error.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"https://varno.test/app/c/1", "plugin:notification|is_permission_granted",
       R"(window["__VARNO_PUENTE__"].runCallback(7, true);)"},
      {"varno://localhost/index.html", "plugin:notification|is_permission_granted",
       R"(window["__VARNO_PUENTE__"].runCallback(7, true);)"},
      {"https://www.varno.test/app/", "plugin:notification|is_permission_granted",
       R"(window["__VARNO_PUENTE__"].runCallback(8, "Command plugin:notification|is_permission_granted not allowed by ACL");)"},
      {"http://varno.test/app/", "plugin:notification|is_permission_granted",
       R"(window["__VARNO_PUENTE__"].runCallback(8, "Command plugin:notification|is_permission_granted not allowed by ACL");)"},
      {"not an address", "plugin:notification|is_permission_granted",
       R"(window["__VARNO_PUENTE__"].runCallback(8, "Command plugin:notification|is_permission_granted not allowed by ACL");)"},
  };
  for (const auto& [page, cmd, want] : cases) {
    Fixture f;
    auto router = f.router();
    std::vector<std::string> scripts;
    router.on_posted_message({message(cmd), page, {"principal", "principal"}},
                             [&](std::string s) { scripts.push_back(std::move(s)); });
    // Exactly one script for each message; a second would call back into the page twice.
    ASSERT_EQ(scripts.size(), 1u) << page;
    EXPECT_EQ(scripts[0], want) << page;
  }

  // A feature's error text that is not UTF-8 still makes a script.
  {
    Fixture f;
    auto router = f.router();
    std::vector<std::string> scripts;
    // The value "raro" makes the fake fail with the text that ends in the byte FF.
    const auto text = fmt::format(
        R"({{"cmd":"plugin:notification|notify","callback":7,"error":8,"payload":{{"options":"raro"}},"__varnoClave":"{}"}})",
        kKey);
    router.on_posted_message({text, "https://varno.test/", {"principal", "principal"}},
                             [&](std::string s) { scripts.push_back(std::move(s)); });
    ASSERT_EQ(scripts.size(), 1u);
    // In a raw literal the backslash is an ordinary character, so the script holds the six
    // characters of the escape and not the replacement character itself.
    EXPECT_EQ(scripts[0], R"(window["__VARNO_PUENTE__"].runCallback(8, "mal \ufffd");)");
  }

  Fixture f;
  auto router = f.router();
  std::vector<std::string> scripts;
  // A message cut off here has no readable ids, so there is no callback to run and the error goes
  // to the page's console.
  router.on_posted_message({"{\"cmd\":", "https://varno.test/", {}}, [&](std::string s) { scripts.push_back(s); });
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("console.error(\"VARNO posted call: [json.exception.parse_error")) << scripts[0];
}

// Answered through the post's own promise: its text is [identifier, value].
TEST(PostedMessages, AnsweredThroughThePromise) {
  const auto text = [](std::string_view cmd, std::string_view key) {
    return fmt::format(R"({{"cmd":"{}","callback":7,"error":8,"payload":{{}},"__varnoClave":"{}"}})", cmd, key);
  };
  struct Case {
    std::string text;
    std::vector<std::string> resolved, rejected;
    // Answered unless a case says otherwise; a rejected post counts as answered too.
    Handling handling = Handling::answered;
  };
  // A refusal by the table still resolves the promise, with the error id 8 in front. The promise
  // is rejected for a message that cannot be read, as there is no id to answer to, and a held call
  // does neither.
  const std::vector<Case> cases = {
      {text("plugin:notification|is_permission_granted", kKey), {"[7,true]"}, {}},
      {text("plugin:process|exit", kKey), {R"([8,"Command plugin:process|exit not allowed by ACL"])"}, {}},
      {text("plugin:notification|is_permission_granted", "nope"), {}, {}, Handling::held},
      {"[]", {}, {"VARNO posted call: not an object"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto router = f.router();
    std::vector<std::string> resolved, rejected;
    const auto h = router.on_posted_call(
        {c.text, "https://varno.test/app/", {"principal", "principal"}},
        [&](std::string s) { resolved.push_back(std::move(s)); }, [&](std::string s) { rejected.push_back(std::move(s)); });
    // For the held call both lists stay empty, so the returned value is the only sign of what
    // happened.
    EXPECT_EQ(h, c.handling) << c.text;
    EXPECT_EQ(resolved, c.resolved) << c.text;
    EXPECT_EQ(rejected, c.rejected) << c.text;
  }
  // Bytes are written as an array of numbers, 01 and FF becoming 1 and 255, and a third element 1
  // follows that plain JSON answers such as [7,true] do not have.
  EXPECT_EQ(answer_json(1, 2, Answer{nullptr, std::string("\x01\xff")}), "[1,[1,255],1]");

  // Where the engine says which frame posted, a frame inside the page is the
  // caller, never the page around it; a frame it cannot name gets nothing.
  const auto granted = text("plugin:notification|is_permission_granted", kKey);
  const std::vector<std::tuple<std::optional<bool>, std::optional<std::string>, std::string>> frames = {
      {true, std::nullopt, "[7,true]"},
      {false, "https://varno.test", "[7,true]"},
      {false, "https://otro.test", R"([8,"Command plugin:notification|is_permission_granted not allowed by ACL"])"},
      {false, std::nullopt, R"([8,"VARNO posted call: only the page's top frame may call the host"])"},
  };
  for (const auto& [main, address, want] : frames) {
    Fixture f;
    auto router = f.router();
    std::vector<std::string> resolved;
    PostedMessage m{granted, "https://varno.test/app/", {"principal", "principal"}, main, address};
    router.on_posted_call(m, [&](std::string s) { resolved.push_back(std::move(s)); }, [](std::string) {});
    // The last frame has a valid key and an allowed command and is still refused, through the
    // error id, before the table can say yes on the page's behalf.
    EXPECT_EQ(resolved, std::vector<std::string>{want}) << address.value_or("(none)");
  }
}

TEST(Channels, TheFetchIsUncheckedByTheTableAndFindsNothingSinceNoCommandAnswersInParts) {
  Fixture f;
  auto router = f.router();
  // A call like any other: with the key, from a page the table grants nothing.
  auto c = call(std::string(names::channel_fetch_command), "https://www.varno.test");
  // With an id present the answer is "data not found"; without one it is "missing channel id
  // header", as in the order test above.
  c.headers = {{"Varno-Channel-Id", "1"}};
  Seen seen;
  route(router, c, [&](Outcome o) { seen.outcome = std::move(o); });
  ASSERT_FALSE(seen.outcome);
  // The www address gets no grant for other commands. This text in place of the ACL refusal shows
  // that the table was not asked.
  EXPECT_EQ(seen.outcome.error().text, "data not found");
  EXPECT_TRUE(f.calls.empty());
}

TEST(Keys, ComparedWholly) {
  EXPECT_TRUE(same_key("abc", "abc"));
  // A different last character, a prefix, an extension, nothing, and another case: neither a match
  // on the first characters nor one that ignores case would do.
  for (const auto* other : {"abd", "ab", "abcd", "", "ABC"}) EXPECT_FALSE(same_key(other, "abc")) << other;
  EXPECT_FALSE(same_key("", ""));  // an unset key lets nothing through
}

}  // namespace
}  // namespace varno::bridge
