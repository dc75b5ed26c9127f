// Requests of the "ipc" scheme and posted messages, as the host reads them.
#include <gtest/gtest.h>

#include "bridge/names.hpp"
#include "bridge/request.hpp"
#include "support/bridge_parse.hpp"

namespace varno::bridge {
namespace {

// A request that parses, from which the tests derive theirs by changing a part. The error id is
// written "+13" so that the plain case already covers a leading plus sign.
SchemeRequest good() {
  return {"POST",
          "ipc://localhost/plugin%3Anotification%7Cnotify",
          {{"Content-Type", "application/json"},
           {"Varno-Invoke-Key", "k3y"},
           {"Origin", "https://varno.test"},
           {"Varno-Callback", "12"},
           {"Varno-Error", "+13"}},
          R"({"options":{"title":"Hola"}})",
          {"principal", "principal"}};
}

// An empty optional, written {} by the callers, removes the header. A value replaces it, and the
// header moves to the end of the list.
void set(SchemeRequest& r, std::string_view name, std::optional<std::string> value) {
  // Names are compared exactly here, though the parser takes them in any case. Setting
  // "content-type" on an unchanged good() would leave two content types in the request.
  std::erase_if(r.headers, [&](const Header& h) { return h.name == name; });
  if (value) r.headers.push_back({std::string(name), *value});
}

// Takes the expected text from the JSON library itself, so the case does not depend on the wording
// of the library version in use.
std::string parser_message(const std::string& text) {
  try {
    const auto parsed = nlohmann::json::parse(text);
    return parsed.dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return {};
}

TEST(SchemeRequest, ReadsTheCall) {
  const auto call = support::parse_scheme_request(good());
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->command, "plugin:notification|notify");
  EXPECT_EQ(call->key, "k3y");
  // On this path the caller is whatever the Origin header says, not the address of a page.
  EXPECT_EQ(call->caller_address, "https://varno.test");
  EXPECT_EQ(call->callback, 12u);
  // The header holds "+13"; the sign is accepted and dropped.
  EXPECT_EQ(call->error, 13u);
  EXPECT_EQ(call->payload.json, nlohmann::json::parse(R"({"options":{"title":"Hola"}})"));
  // A JSON body fills json and leaves bytes unset, which is how the two kinds of payload are told
  // apart.
  EXPECT_FALSE(call->payload.bytes);
  EXPECT_EQ(call->sender.window_label, "principal");
}

TEST(SchemeRequest, EachFailureStopsWithItsText) {
  struct Case {
    const char* what;
    std::function<void(SchemeRequest&)> change;
    std::string text;
  };
  // Despite the name this is the single byte 0x01, a control character, which makes a header value
  // count as not being text.
  const std::string nul("\x01", 1);
  // Apart from the case that tests precedence, an entry spoils one thing in a good request, so the
  // text shows which step stopped it. The id 4294967296 is 2^32, one more than 32 bits hold.
  const std::vector<Case> cases = {
      {"bad content type", [](auto& r) { set(r, "Content-Type", "json"); }, "unknown content type"},
      {"content type with a bad parameter", [](auto& r) { set(r, "Content-Type", "application/json; charset"); },
       "unknown content type"},
      {"content type with an open quote", [](auto& r) { set(r, "Content-Type", "application/json; a=\"b"); },
       "unknown content type"},
      {"content type with text after a value", [](auto& r) { set(r, "Content-Type", "application/json; a=b c"); },
       "unknown content type"},
      // content type is read before the key: a request failing both names the type
      {"content type before key", [](auto& r) { set(r, "Content-Type", "/"); set(r, "Varno-Invoke-Key", {}); },
       "unknown content type"},
      {"no key", [](auto& r) { set(r, "Varno-Invoke-Key", {}); }, "missing Varno-Invoke-Key header"},
      {"key not text", [&](auto& r) { set(r, "Varno-Invoke-Key", "a" + nul); },
       "VARNO invoke key header value must be a string"},
      {"no origin", [](auto& r) { set(r, "Origin", {}); }, "missing Origin header"},
      {"origin not text", [](auto& r) { set(r, "Origin", "https://v\xC3\xA1rno.test"); },
       "Origin header value must be a string"},
      {"opaque origin", [](auto& r) { set(r, "Origin", "null"); }, "Origin header is not a valid URL"},
      {"origin without host", [](auto& r) { set(r, "Origin", "https://"); }, "Origin header is not a valid URL"},
      {"no callback", [](auto& r) { set(r, "Varno-Callback", {}); }, "missing Varno-Callback header"},
      {"callback not text", [&](auto& r) { set(r, "Varno-Callback", "1" + nul); },
       "VARNO callback header value must be a string"},
      {"callback negative", [](auto& r) { set(r, "Varno-Callback", "-1"); },
       "VARNO callback header value must be a numeric string"},
      {"callback over 32 bits", [](auto& r) { set(r, "Varno-Callback", "4294967296"); },
       "VARNO callback header value must be a numeric string"},
      {"callback only a sign", [](auto& r) { set(r, "Varno-Callback", "+"); },
       "VARNO callback header value must be a numeric string"},
      {"callback with space", [](auto& r) { set(r, "Varno-Callback", " 1"); },
       "VARNO callback header value must be a numeric string"},
      {"no error id", [](auto& r) { set(r, "Varno-Error", {}); }, "missing Varno-Error header"},
      {"error id hex", [](auto& r) { set(r, "Varno-Error", "0x10"); },
       "VARNO error header value must be a numeric string"},
      {"bad json", [](auto& r) { r.body = "{"; }, parser_message("{")},
      {"other type", [](auto& r) { set(r, "Content-Type", "text/plain;charset=UTF-8"); r.body = "hola"; },
       "content type text/plain is not implemented"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no change leaks into the next one.
    auto r = good();
    c.change(r);
    const auto call = support::parse_scheme_request(r);
    ASSERT_FALSE(call) << c.what;
    // The whole text is compared, as it is part of what the page receives: the router sends it as
    // the body of the refusal.
    EXPECT_EQ(call.error().text, c.text) << c.what;
  }
}

TEST(SchemeRequest, BodyKindsAndHeaderForms) {
  {
    auto r = good();
    set(r, "Content-Type", {});  // missing: an octet stream
    // The length is given because the first byte is zero and would otherwise end the string at
    // once.
    r.body = std::string("\x00\xFF", 2);
    const auto call = support::parse_scheme_request(r);
    ASSERT_TRUE(call) << call.error().text;
    EXPECT_EQ(call->payload.bytes, std::string("\x00\xFF", 2));
  }
  {
    auto r = good();
    set(r, "Content-Type", "text/html");  // an empty body is an empty argument whatever the type
    // With text in the body this type would be refused as not implemented, as text/plain is in the
    // test above.
    r.body.clear();
    const auto call = support::parse_scheme_request(r);
    ASSERT_TRUE(call) << call.error().text;
    EXPECT_EQ(call->payload.json, nlohmann::json::object());
  }
  {
    auto r = good();
    for (auto& h : r.headers) {  // header names in any case, parameters allowed
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (auto& c : h.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    set(r, "content-type", "Application/JSON; a=\"b;\\\"c\" ; charset=utf-8;");
    set(r, "varno-callback", "+0004294967295");
    // The type set above has a quoted value holding a semicolon and an escaped quote, and ends in
    // a semicolon. A parser that split at every semicolon would see an open quote and refuse it.
    const auto call = support::parse_scheme_request(r);
    ASSERT_TRUE(call) << call.error().text;
    // This is 2^32 - 1, the largest id. The leading zeros do not count towards the limit, so a
    // check on the number of digits would be wrong.
    EXPECT_EQ(call->callback, 4294967295u);
    EXPECT_TRUE(call->payload.json.is_object());
  }
}

TEST(SchemeRequest, CommandNameIsOneDecodedSegment) {
  // The path is cut out first and decoded afterwards. In "a%2Fb%3Fc" the decoded slash and
  // question mark therefore belong to the name; decoding first would start a query at the question
  // mark and lose the "c".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ipc://localhost/plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"ipc://localhost/a%2Fb%3Fc", "a/b?c"},
      {"ipc://localhost/%E2%82%AC", "\xE2\x82\xAC"},
      {"ipc://localhost/%FFx", "\xEF\xBF\xBDx"},  // not UTF-8: replaced
      {"ipc://localhost/100%", "100%"},          // a lone "%" stays
      {"ipc://localhost/", ""},
  };
  for (const auto& [url, want] : cases) {
    auto r = good();
    r.url = url;
    const auto call = support::parse_scheme_request(r);
    // The empty name and the repaired ones are parsed without error; judging the command is not
    // the parser's task.
    ASSERT_TRUE(call) << url;
    EXPECT_EQ(call->command, want) << url;
  }
}

TEST(PostedMessage, ReadsTheCallWithThePageAsCaller) {
  // Two adjacent raw literals form one JSON text. The member customProtocolIpcBlocked is not read,
  // and its presence does no harm.
  const PostedMessage m{
      R"({"cmd":"plugin:notification|notify","callback":1,"error":2,"payload":[1,2],)"
      R"("options":{"headers":{"Varno-Channel-Id":"7"},"customProtocolIpcBlocked":true},"__varnoClave":"k"})",
      "https://varno.test/app/chat?x=1",
      {"principal", "principal"}};
  const auto call = support::parse_posted_message(m);
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->command, "plugin:notification|notify");
  // The caller is the full page address with path and query, where the scheme path has only an
  // origin.
  EXPECT_EQ(call->caller_address, "https://varno.test/app/chat?x=1");
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->payload.json, nlohmann::json::parse("[1,2]"));
  // The headers come from options.headers, and the lookup ignores case: the message spells the
  // name with capitals.
  EXPECT_EQ(find_header(call->headers, "varno-channel-id"), "7");
}

// For example, nested(2, "1") gives [[1]]. The inner value adds no level.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<size_t>(levels), '[') + std::string(inner) + std::string(static_cast<size_t>(levels), ']');
}

// As deep as the bound is read whole; one level more is refused on both paths
// (never built, so the depth of the text costs no stack).
TEST(Arguments, NestingIsBounded) {
  // The number is spelled out here while the cases below use kMaxArgumentDepth, so changing the
  // constant means changing this text too.
  const std::string too_deep = "VARNO the argument is nested more than 128 levels deep";
  // The million levels are there for the stack: a parser that recursed or built the value before
  // counting would be likely to crash, not fail a check.
  for (const auto& [levels, ok] : std::vector<std::pair<int, bool>>{
           {1, true}, {kMaxArgumentDepth, true}, {kMaxArgumentDepth + 1, false}, {1000000, false}}) {
    const std::string arg = nested(levels, "1");
    auto request = good();
    request.body = arg;
    const auto scheme = support::parse_scheme_request(request);
    const auto posted = support::parse_posted_message(
        {R"({"cmd":"c","callback":1,"error":2,"__varnoClave":"k","payload":)" + arg + "}", "https://varno.test/", {}});
    // The same argument goes through both parsers, and they have to agree on where the bound lies.
    ASSERT_EQ(scheme.has_value(), ok) << levels;
    ASSERT_EQ(posted.has_value(), ok) << levels;
    if (ok) {
      // dump writes no spaces and nested puts none in, so the texts can be compared directly.
      EXPECT_EQ(scheme->payload.json.dump(), arg);
      EXPECT_EQ(posted->payload.json.dump(), arg);
    } else {
      EXPECT_EQ(scheme.error().text, too_deep);
      EXPECT_EQ(posted.error().text, too_deep);
    }
  }
  // Objects count as arrays do; what surrounds the payload in a message does not.
  std::string object = "1";
  // Starting from the bare 1, this wraps 129 objects around it, one more than allowed.
  for (int i = 0; i < kMaxArgumentDepth + 1; ++i) object = R"({"a":)" + object + "}";
  EXPECT_FALSE(parse_argument(object));
  // Takes off the outermost object, five characters in front and one brace behind, which leaves
  // exactly 128 levels.
  EXPECT_TRUE(parse_argument(object.substr(5, object.size() - 6)));
}

// The head is read without the payload, and nothing of the other members
// deeper than a header's value is kept.
TEST(PostedMessage, HeadLeavesThePayloadUnread) {
  // Both the payload and an unknown member of options are a million levels deep, and the headers
  // come after the latter, so the reader has to get past it and still find them.
  const std::string text = R"({"cmd":"c","callback":1,"error":2,"__varnoClave":"k","payload":)" + nested(1000000) +
                           R"(,"options":{"otro":)" + nested(1000000) + R"(,"headers":{"h":"v"}}})";
  const auto head = parse_posted_head({text, "https://varno.test/", {}});
  ASSERT_TRUE(head) << head.error().text;
  EXPECT_EQ(head->key, "k");
  // The payload in the text is an array. The empty object shows that it was passed over and not
  // converted.
  EXPECT_EQ(head->payload.json, nlohmann::json::object());
  EXPECT_EQ(find_header(head->headers, "h"), "v");
  // The whole text is still read: a malformed payload fails the message.
  EXPECT_FALSE(parse_posted_head({R"({"cmd":"c","callback":1,"error":2,"__varnoClave":"k","payload":[})", "", {}}));
}

// The last of a repeated member counts, as in a parsed object, and headers
// come in the order of their names.
TEST(PostedMessage, RepeatedMembersAndHeaderOrder) {
  // The first cmd is a number, which would be refused if it were the last. The second options
  // replaces the first as a whole, so header z is gone, and within headers the second b wins.
  const auto call = support::parse_posted_message(
      {R"({"cmd":1,"cmd":"c","callback":1,"error":2,"__varnoClave":"a","__varnoClave":"k",)"
       R"("options":{"headers":{"z":"1"}},"options":{"otro":{"headers":5},"headers":{"b":"2","a":"1","b":"3"}}})",
       "", {}});
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->command, "c");
  EXPECT_EQ(call->key, "k");
  ASSERT_EQ(call->headers.size(), 2u);
  // Name and value of both headers run together: a with 1, then b with 3, although b came first in
  // the text.
  EXPECT_EQ(call->headers[0].name + call->headers[0].value + call->headers[1].name + call->headers[1].value, "a1b3");
  // A null options counts as absent, whereas an empty array in its place is refused in the test
  // below.
  const auto plain = support::parse_posted_message({R"({"cmd":"c","callback":1,"error":2,"__varnoClave":"k","options":null})", "", {}});
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_TRUE(plain->headers.empty());
}

TEST(PostedMessage, MalformedMessagesAreRefused) {
  // The ids must be integers in the text: 1.0 is refused although it equals 1. With a repeated
  // cmd, a good first value does not make up for a bad last one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "VARNO posted call: [json.exception.parse_error.101]"},
      {"[]", "VARNO posted call: not an object"},
      {R"({"callback":1,"error":2,"__varnoClave":"k"})", "VARNO posted call: missing or invalid cmd"},
      {R"({"cmd":"x","callback":-1,"error":2,"__varnoClave":"k"})", "VARNO posted call: missing or invalid callback"},
      {R"({"cmd":"x","callback":1,"error":4294967296,"__varnoClave":"k"})",
       "VARNO posted call: missing or invalid error"},
      {R"({"cmd":"x","callback":1,"error":2})", "VARNO posted call: missing or invalid __varnoClave"},
      {R"({"cmd":"x","callback":1,"error":2,"__varnoClave":"k","options":{"headers":{"a":1}}})",
       "VARNO posted call: missing or invalid options.headers"},
      {R"({"cmd":"x","callback":1.0,"error":2,"__varnoClave":"k"})", "VARNO posted call: missing or invalid callback"},
      {R"({"cmd":["x"],"callback":1,"error":2,"__varnoClave":"k"})", "VARNO posted call: missing or invalid cmd"},
      {R"({"cmd":"x","cmd":1,"callback":1,"error":2,"__varnoClave":"k"})", "VARNO posted call: missing or invalid cmd"},
      {R"({"cmd":"x","callback":1,"error":2,"__varnoClave":"k","options":[]})",
       "VARNO posted call: missing or invalid options"},
      {R"({"cmd":"x","callback":1,"error":2,"__varnoClave":"k","options":{"headers":{"a":["v"]}}})",
       "VARNO posted call: missing or invalid options.headers"},
  };
  for (const auto& [text, prefix] : cases) {
    const auto call = support::parse_posted_message({text, "https://varno.test/", {}});
    ASSERT_FALSE(call) << text;
    // Only the start is compared, because the JSON library's message goes on after its error
    // number.
    EXPECT_TRUE(call.error().text.starts_with(prefix)) << call.error().text;
  }
}

}  // namespace
}  // namespace varno::bridge
