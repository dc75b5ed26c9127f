/*
 * Turns the calls a page sends, as scheme requests or as posted messages, into feature runs and
 * turns the outcomes back into replies or script text. Both entry points parse a call's head, let
 * admits compare the key, read the argument only after that, and end in dispatch. There the
 * caller's origin is worked out, the permission table is asked, and the feature gets the call
 * together with a reply that delivers one outcome. The routes differ in how that outcome is
 * written: scheme_reply makes headers and a body, answer_script and answer_json make text. The
 * count of wrong-key calls per web view is kept from admits until page_left.
 */
#include "bridge/router.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>

#include "bridge/names.hpp"

namespace varno::bridge {
namespace {

// What a feature's command starts with, as in "plugin:notification|notify"; dispatch answers a
// name without it by itself and never asks the permission table about it.
constexpr std::string_view kPrefix = "plugin:";

// A quoted JSON string in pure ASCII, usable as a JavaScript literal. Invalid UTF-8 becomes the
// replacement character, where dump's default would throw.
std::string js_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); }

Headers common_headers() {
  // The page's origin differs from that of the ipc scheme, so the browser hides the reply from
  // scripts unless the first header admits them, and hides the status header unless the second
  // names it.
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Expose-Headers", std::string(names::response_status_header)}};
}

// For requests that fail before a command runs. These carry a real HTTP error status and no
// response status header, unlike the failures scheme_reply writes.
SchemeReply plain(int status, std::string body) {
  SchemeReply r{status, common_headers(), std::move(body)};
  r.headers.push_back({"Content-Type", "text/plain"});
  return r;
}

std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Delivers at most once; the last copy going away unanswered answers for the
// feature that dropped it.
class Once {
 public:
  // Both callables are taken by value and moved in, since the answer may come long after dispatch
  // has returned.
  Once(std::function<void(Outcome)> deliver, std::string command)
      : deliver_(std::move(deliver)), command_(std::move(command)) {}
  ~Once() {
    // exchange returns the old value, so when two threads answer together just one of them sees
    // false and delivers.
    if (!done_.exchange(true)) {
      deliver_(fail(fmt::format("{} command {} ended without an answer", names::product_word, command_)));
    }
  }
  // A copy would have a done_ flag of its own and could deliver a second time.
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  void operator()(Outcome outcome) {
    if (!done_.exchange(true)) deliver_(std::move(outcome));
  }

 private:
  std::function<void(Outcome)> deliver_;
  std::string command_;
  std::atomic<bool> done_{false};
};

Reply once(Reply deliver, std::string command) {
  // std::function needs a copyable callable and Once is not one, so the lambda holds it through a
  // shared pointer. Every copy of the reply then shares one flag, and the destructor runs when the
  // last copy goes.
  auto state = std::make_shared<Once>(std::move(deliver), std::move(command));
  return [state](Outcome outcome) { (*state)(std::move(outcome)); };
}

}  // namespace

bool same_key(std::string_view given, std::string_view expected) {
  // An empty expected key matches nothing, not even an empty given one. The volatile keeps the
  // compiler from ending the loop early once diff is set.
  volatile unsigned char diff = expected.empty() || given.size() != expected.size() ? 1 : 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // A given key that is too short is padded with zero bytes, so the loop stays in bounds and
    // still runs its full length; the size check above has already set diff.
    const char g = i < given.size() ? given[i] : '\0';
    // Differences are only ever added: "abd" against "abc" leaves 'd' ^ 'c' = 7, and no later
    // equal character can clear it.
    diff = static_cast<unsigned char>(diff | static_cast<unsigned char>(g ^ expected[i]));
  }
  return diff == 0;
}

Router::Router(RouterConfig config) : config_(std::move(config)) {
  // Filled in once here so that the later calls need no check; calling an empty std::function
  // throws.
  if (!config_.diagnostic) {
    config_.diagnostic = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

bool Router::is_local(const std::optional<UrlParts>& address) const {
  if (!address) return false;
  // Rebuilt in the form app_origins uses, scheme, host and a port if there is one, because the
  // comparison is of whole strings. Path, query and user name play no part.
  std::string origin = address->protocol + "://" + address->hostname;
  if (!address->port.empty()) origin += ":" + address->port;
  for (const auto& o : config_.app_origins) {
    if (o == origin) return true;
  }
  return false;
}

bool Router::admits(const Call& call) {
  if (same_key(call.key, config_.invoke_key)) return true;
  // Once per page: a page that posts in a loop must not fill the log.
  auto [it, first] = refused_.try_emplace(call.sender.webview_label, 0);
  // try_emplace leaves an existing count alone, so the entry goes from 0 to 1 on the first refusal
  // only, and later ones just add to it.
  if (++it->second == 1) {
    config_.diagnostic(fmt::format("{}: refused a bridge call that carried a wrong invoke key (more from this "
                                   "page are counted and reported when it goes)",
                                   names::product_word));
  }
  return false;
}

void Router::page_left(std::string_view webview_label) {
  const auto it = refused_.find(webview_label);
  if (it == refused_.end()) return;
  // A count of 1 was already logged by admits, so only larger ones are worth a line.
  if (it->second > 1) {
    config_.diagnostic(fmt::format("{}: the page that went refused {} bridge calls with a wrong invoke key in all",
                                   names::product_word, it->second));
  }
  // Without this the next page in the same web view would inherit the count, and its first refusal
  // would go unlogged.
  refused_.erase(it);
}

Handling Router::dispatch(Call call, Reply respond) {
  // Done before anything else, so that each return below, and a feature that drops its reply, is
  // covered by the same guard.
  respond = once(std::move(respond), call.command);

  Caller caller;
  caller.address = call.caller_address;
  // An address that does not parse leaves the origin without one, and is_local then says no, so
  // the caller counts as remote.
  if (auto parts = url_parts(call.caller_address)) caller.origin.address = std::move(*parts);
  caller.origin.local = is_local(caller.origin.address);
  caller.sender = call.sender;

  // A view into call.command, as is rest below: call.command must not be moved or changed while
  // they are in use. Moving the payload and headers out of call leaves it intact.
  const std::string_view name = call.command;
  if (!name.starts_with(kPrefix)) {
    if (name == names::channel_fetch_command) {
      respond(fetch_channel_part(call.headers));
    } else {
      respond(fail(fmt::format("Command {} not found", name)));
    }
    return Handling::answered;
  }

  // Asked before the feature lookup, so a page learns nothing about which
  // features exist from commands it may not call.
  const auto grants =
      resolve(config_.table, name, call.sender.window_label, call.sender.webview_label, caller.origin);
  if (!grants) {
    respond(fail(not_allowed_text(name)));
    return Handling::answered;
  }

  const auto rest = name.substr(kPrefix.size());
  // "plugin:notification|notify" leaves "notification|notify", with the bar at 12: feature
  // "notification", command "notify". Without a bar the whole rest is the feature and the command
  // is empty.
  const size_t bar = rest.find('|');
  FeatureCall fc;
  fc.feature = rest.substr(0, bar);
  fc.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  if (!config_.features.exists || !config_.features.run || !config_.features.exists(fc.feature)) {
    respond(fail(fmt::format("plugin {} not found", fc.feature)));
    return Handling::answered;
  }
  // Copied out of the pointers, so the feature's call owns its grants however long it runs.
  for (const auto* g : *grants) fc.grants.push_back(*g);
  fc.payload = std::move(call.payload);
  fc.headers = std::move(call.headers);
  fc.caller = std::move(caller);
  config_.features.run(std::move(fc), std::move(respond));
  return Handling::answered;
}

SchemeReply scheme_reply(const Outcome& outcome) {
  SchemeReply r{200, common_headers(), {}};
  // A failed command still replies with status 200; the page tells it from a success by the
  // response status header.
  if (!outcome) {
    r.headers.push_back({std::string(names::response_status_header), "error"});
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = dump(nlohmann::json(outcome.error().text));
  } else if (outcome->bytes) {
    r.headers.push_back({std::string(names::response_status_header), "ok"});
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    r.body = *outcome->bytes;
  } else {
    r.headers.push_back({std::string(names::response_status_header), "ok"});
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = dump(outcome->json);
  }
  return r;
}

SchemeReply webview_gone_reply() { return plain(500, "failed to acquire webview reference"); }

Handling Router::on_scheme_request(SchemeRequest request, std::function<void(SchemeReply)> reply) {
  // The browser's preflight does not carry the page's own headers, the key among them, so it has
  // to be answered before the key check. Without this answer the POST would never be sent.
  if (request.method == "OPTIONS") {
    SchemeReply r{200, common_headers(), {}};
    r.headers.push_back({"Access-Control-Allow-Headers", "*"});
    reply(std::move(r));
    return Handling::answered;
  }
  if (request.method != "POST") {
    reply(plain(405, "only POST and OPTIONS are allowed"));
    return Handling::answered;
  }
  // A call from a page whose view has gone has nobody to act for.
  if (config_.webview_exists && !config_.webview_exists(request.sender.webview_label)) {
    reply(webview_gone_reply());
    return Handling::answered;
  }
  auto head = parse_scheme_head(request);
  if (!head) {
    reply(plain(500, head.error().text));
    return Handling::answered;
  }
  // Returns without calling reply, and with the body still in request.
  if (!admits(head->call)) return Handling::held;
  auto payload = read_body(head->type, std::move(request.body));
  if (!payload) {
    reply(plain(500, payload.error().text));
    return Handling::answered;
  }
  head->call.payload = std::move(*payload);
  return dispatch(std::move(head->call), [reply = std::move(reply)](Outcome o) { reply(scheme_reply(o)); });
}

Handling Router::posted(const PostedMessage& message, std::function<void(uint32_t, const Outcome&)> answer,
                        std::function<void(std::string)> refuse) {
  // A message that does not parse gives no identifiers to answer to, so its error goes to refuse
  // instead of deliver.
  auto call = parse_posted_head(message);
  if (!call) {
    refuse(call.error().text);
    return Handling::answered;
  }
  if (!admits(*call)) return Handling::held;
  // Copied out now, because the call itself is moved into dispatch while deliver still needs both
  // numbers.
  const uint32_t callback = call->callback;
  const uint32_t error = call->error;
  auto deliver = [answer = std::move(answer), callback, error](Outcome o) { answer(o ? callback : error, o); };
  // True only when the engine said the poster is not the top frame; an unset value does not equal
  // false, and the call then keeps the address it was parsed with.
  if (message.main_frame == false) {
    // Credited to the frame that posted; without its address, to nobody.
    if (!message.frame_address) {
      deliver(fail(fmt::format("{} posted call: only the page's top frame may call the host", names::product_word)));
      return Handling::answered;
    }
    // Replaced before dispatch, which derives the origin from this field, so the permission table
    // judges the frame by its own address.
    call->caller_address = *message.frame_address;
  }
  auto payload = posted_payload(message.text);
  if (!payload) {
    deliver(fail(payload.error().text));
    return Handling::answered;
  }
  call->payload = std::move(*payload);
  return dispatch(std::move(*call), std::move(deliver));
}

Handling Router::on_posted_message(const PostedMessage& message, std::function<void(std::string)> evaluate) {
  return posted(
      message,
      [evaluate](uint32_t id, const Outcome& o) { evaluate(answer_script(id, id, o)); },
      [evaluate](std::string text) { evaluate(console_error_script(text)); });
}

Handling Router::on_posted_call(const PostedMessage& message, std::function<void(std::string)> resolve,
                                std::function<void(std::string)> reject) {
  // A failed command also goes through resolve, as the error identifier with its text; reject is
  // left for messages that do not parse.
  return posted(
      message, [resolve = std::move(resolve)](uint32_t id, const Outcome& o) { resolve(answer_json(id, id, o)); },
      std::move(reject));
}

std::string answer_json(uint32_t callback, uint32_t error, const Outcome& outcome) {
  if (!outcome) return fmt::format("[{},{}]", error, js_text(outcome.error().text));
  if (!outcome->bytes) return fmt::format("[{},{}]", callback, js_value(*outcome));
  std::string out = fmt::format("[{},[", callback);
  for (size_t i = 0; i < outcome->bytes->size(); ++i) {
    if (i > 0) out.push_back(',');
    // The cast keeps bytes above 127 positive: callback 7 with bytes 01 FF gives "[7,[1,255],1]",
    // and no bytes at all give "[7,[],1]".
    out += std::to_string(static_cast<unsigned char>((*outcome->bytes)[i]));
  }
  return out + "],1]";
}

std::string answer_script(uint32_t callback, uint32_t error, const Outcome& outcome) {
  const std::string value = outcome ? js_value(*outcome) : js_text(outcome.error().text);
  // The outcome picks the identifier: with callback 7 and error 8, a failure "no" ends in
  // runCallback(8, "no").
  return fmt::format("window[{}].runCallback({}, {});", js_text(names::bridge_global), outcome ? callback : error, value);
}

std::string console_error_script(std::string_view text) { return fmt::format("console.error({});", js_text(text)); }

}  // namespace varno::bridge
