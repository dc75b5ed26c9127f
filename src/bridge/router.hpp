// The host side of the bridge: both paths' calls go through one router that
// checks the key, classifies the caller, asks the permission table and hands
// allowed calls to the feature named in the command.
//
// No global state: a router is a value built from its configuration, so tests
// and fuzz targets can make as many as they like.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channels.hpp"
#include "bridge/permissions.hpp"
#include "bridge/request.hpp"
#include "base/result.hpp"

namespace varno::bridge {

// A command's result; an error's text reaches the page as a JSON string.
using Outcome = Result<Answer>;

// Answers one call, exactly once, from any thread. A reply whose last copy
// goes away unanswered answers with an error, so no page waits for ever.
using Reply = std::function<void(Outcome)>;

struct Caller {
  Origin origin;        // local or remote, with the parsed address
  std::string address;  // as it came (Origin header or page address)
  Sender sender;
};

// What a feature gets: its own command name, the argument, and the caller
// with the grants that let the call through (their scopes among them).
struct FeatureCall {
  std::string feature;  // "notification"
  std::string command;  // "notify"
  Payload payload;
  Headers headers;
  Caller caller;
  std::vector<Grant> grants;
};

// The application's features as the router reaches them (feature_commands
// in host.hpp makes them from the shell's).
struct Features {
  std::function<bool(std::string_view feature)> exists;
  std::function<void(FeatureCall call, Reply respond)> run;
};

struct RouterConfig {
  std::string invoke_key;
  std::vector<std::string> app_origins;  // "varno://localhost": the local pages
  Table table;
  Features features;
  // Whether the web view a scheme request came from still exists; unset: all do.
  std::function<bool(std::string_view webview_label)> webview_exists;
  // Lines about refused calls with a wrong key (one when a page's first such
  // call comes, one with their count when the page goes); standard error
  // when unset.
  std::function<void(std::string_view line)> diagnostic;
};

// Wrong-key calls a page may have held open at once: enough that a page which
// only lost its key sees nothing change, few enough that their requests
// cannot pile up memory; beyond it the oldest is ended.
inline constexpr size_t kMaxHeldPerPage = 16;

// `held`: the call had a wrong key and gets no answer at all; the caller keeps
// its request open, unanswered, until the page goes away. `answered`: the
// responder runs, now or later.
enum class Handling { answered, held };

class Router {
 public:
  explicit Router(RouterConfig config);

  // A request of the "ipc" scheme: `reply` gets the reply (OPTIONS, a wrong
  // method and a malformed request are answered at once).
  // The key is checked before the body is read: a wrong-key request's body is
  // dropped unread.
  Handling on_scheme_request(SchemeRequest request, std::function<void(SchemeReply)> reply);

  // A message posted to the web view's handler: `evaluate` gets the script to
  // run in the posting page (its answer, or a console error for a bad message).
  Handling on_posted_message(const PostedMessage& message, std::function<void(std::string)> evaluate);

  // The same, answered through the promise the page's post returned:
  // `resolve` gets answer_json's text, `reject` the console text of a bad
  // message.
  Handling on_posted_call(const PostedMessage& message, std::function<void(std::string)> resolve,
                          std::function<void(std::string)> reject);

  // The page shown in web view `webview_label` has gone (another one came, or
  // the view closed): its count of wrong-key calls is reported and restarts.
  void page_left(std::string_view webview_label);

 private:
  bool is_local(const std::optional<UrlParts>& address) const;
  // Whether the call carries this launch's key; counts the refusals otherwise.
  bool admits(const Call& call);
  // Both paths end here once the key has let the call in.
  Handling dispatch(Call call, Reply respond);
  // Both posted forms: `answer` gets the identifier to call and the outcome.
  Handling posted(const PostedMessage& message, std::function<void(uint32_t, const Outcome&)> answer,
                  std::function<void(std::string)> refuse);

  // Wrong-key calls of the page each web view shows now.
  std::map<std::string, uint64_t, std::less<>> refused_;
  RouterConfig config_;
};

// Call replies of the scheme, with the headers every reply carries.
SchemeReply scheme_reply(const Outcome& outcome);
// For a request whose web view is gone before it could be answered.
SchemeReply webview_gone_reply();

// Scripts the host evaluates in a page.
std::string answer_script(uint32_t callback, uint32_t error, const Outcome& outcome);
std::string console_error_script(std::string_view text);
// What a posted call's promise resolves with: the JSON text of [identifier,
// value], with a third member 1 when the value is bytes (an array of them).
std::string answer_json(uint32_t callback, uint32_t error, const Outcome& outcome);

// Compares in time that depends only on the expected key's length.
bool same_key(std::string_view given, std::string_view expected);

}  // namespace varno::bridge
