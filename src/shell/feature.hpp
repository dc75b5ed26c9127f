// A feature: the one unit of extension. It declares, before any window
// exists, everything it adds: page scripts, message channels, commands that
// pages may call through the bridge, the web-view decisions it owns, its exit
// steps and its hooks. The shell merges the declarations of every feature into
// each window's settings, so every handler is in place before the first load.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/platform.hpp"
#include "shell/arguments.hpp"

namespace varno::shell {

class App;

// Where a page script goes. Every script runs at document start in the top
// frame; the trusted pages are those of the window's script origins.
enum class ScriptPlace {
  OwnWorld,    // the trusted pages, in the feature's own script world, first of all
  Foundation,  // the trusted pages, before any feature's page scripts: what they build on
  Page,        // the trusted pages, in registration order
};

struct PageScript {
  ScriptPlace place = ScriptPlace::Page;
  std::string source;
  // A script that names its window: made for each window from its label
  // (then `source` is unused).
  std::function<std::string(std::string_view window_label)> for_window;
};

// Answers one command call; may be called from any thread, exactly once.
using CommandReply = std::function<void(Result<nlohmann::json>)>;

struct CommandCall {
  std::string name;           // the command name without the feature prefix
  nlohmann::json args;        // the argument object (an empty object when none)
  std::string window_label;   // the calling window and web view
  std::string webview_label;
  // For a command with a scoped argument: whether the address scopes of the
  // caller's grants admit the address it names.
  bool in_scope = false;
};

struct Command {
  std::string name;
  // The argument member holding an address that the caller's grants' scopes
  // must admit; the bridge sets CommandCall::in_scope from it. Empty: none.
  std::string scoped_argument;
  // Empty: a command of the feature's permission set that this program does
  // not answer; a call of it is answered "Command <name> not found".
  std::function<void(App&, const CommandCall&, CommandReply)> run;
};

// A command whose arguments `read` takes from the call, with the bridge's
// fixed error texts; `run` gets them only when they were all there and right.
template <class Args>
Command command(std::string name, std::function<Result<Args>(const ArgumentReader&)> read,
                std::function<void(App&, const CommandCall&, Args, CommandReply)> run) {
  return {std::move(name), {},
          [read = std::move(read), run = std::move(run)](App& app, const CommandCall& call, CommandReply reply) {
            auto args = read(ArgumentReader(call.name, call.args));
            if (!args) return reply(std::unexpected(args.error()));
            run(app, call, std::move(*args), std::move(reply));
          }};
}

// A command without arguments.
Command command(std::string name, std::function<void(App&, const CommandCall&, CommandReply)> run);

// The web view's decisions. Each is owned by at most one feature; each entry
// makes the handler for one window, from the application, when the window is
// created. Unclaimed, a decision takes the web view's safe default.
struct Decisions {
  std::function<platform::NavigationHandler(App&)> navigation;
  std::function<platform::PermissionHandler(App&)> permission;
  std::function<platform::ResponseHandler(App&)> response;
  std::function<platform::DownloadHandler(App&)> download;
  std::function<platform::LoadFailureHandler(App&)> load_failure;
  std::function<platform::CloseHandler(App&)> close;
};

// One step of the exit sequence, after the features have seen the Exit event
// and before the shell's clean-up. Steps run in registration order.
struct ExitStep {
  std::string name;
  std::function<void(App&, const platform::RunEvent& exit)> run;
};

struct Feature {
  std::string name;  // "notification", "window-state", ...
  std::vector<PageScript> scripts;
  // The script world of its OwnWorld scripts, where its channels are
  // reachable alone; empty: the page's own.
  std::string world;
  // The channels page scripts post to it on, and where their messages go.
  std::vector<std::string> channels;
  std::function<void(App&, platform::ScriptMessage)> on_message;
  std::vector<Command> commands;
  Decisions decisions;
  std::vector<ExitStep> exit_steps;

  // At build time, in registration order; an error ends the build.
  std::function<Result<>(App&)> init;
  // When the loop is ready, in registration order, before the setup routine
  // (what every window needs first, such as a scheme); an error is fatal as
  // the setup routine's is.
  std::function<Result<>(App&)> on_ready;
  std::function<void(App&, const platform::RunEvent&)> on_event;
  // Runs for every new window before it is first shown.
  std::function<void(App&, const std::shared_ptr<platform::Window>&)> on_window_created;
  // What every feature hears of a window's pages (none decides anything).
  std::function<void(App&, const std::string& window_label, const std::string& url)> on_page_loaded;
  std::function<void(App&, const std::string& window_label)> on_page_left;
  // Releases what the feature holds for the application; runs once, in the
  // shell's clean-up, whether or not the exit sequence ran.
  std::function<void(App&)> on_cleanup;

  // The command named `wanted`, or none.
  const Command* find_command(std::string_view wanted) const;
};

// What two features may not both declare (two owners of one decision, of one
// channel, or two script worlds): the first such clash, as an error.
Result<> check_claims(const std::vector<Feature>& features);

}  // namespace varno::shell
