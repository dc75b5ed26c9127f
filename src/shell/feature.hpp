// A desktop feature as the shell sees it: a name, a script for every page,
// hooks, and commands that pages may call through the bridge.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/api/platform.hpp"

namespace varno::shell {

class App;

// Answers one command call; may be called from any thread, exactly once.
using CommandReply = std::function<void(Result<nlohmann::json>)>;

struct CommandCall {
  std::string name;           // the command name without the feature prefix
  nlohmann::json args;        // the argument object (an empty object when none)
  std::string window_label;   // the calling window and web view
  std::string webview_label;
  // Whether the address scopes the page holds for this command admit `url`;
  // empty when the call names no scope.
  std::function<bool(std::string_view url)> url_allowed;
};

using Command = std::function<void(App&, const CommandCall&, CommandReply)>;

struct Feature {
  std::string name;
  std::string script;  // injected at document start into every page; empty for none
  std::function<Result<>(App&)> init;
  std::function<void(App&, const platform::RunEvent&)> on_event;
  // Runs for every new window before it is first shown.
  std::function<void(App&, const std::shared_ptr<platform::Window>&)> on_window_created;
  // Releases what the feature holds for the application; runs once, in the
  // shell's clean-up, whether or not the exit sequence ran.
  std::function<void(App&)> on_cleanup;
  std::map<std::string, Command> commands;
};

// "command <name> missing required key <key>", the bridge's text for a missing argument.
std::string missing_key_error(const std::string& command, const std::string& key);

}  // namespace varno::shell
