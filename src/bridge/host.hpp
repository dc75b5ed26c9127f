// The page bridge in the running program: the scripts every page of a window
// gets, the "ipc" scheme, the posted-message channel, and the application's
// features behind the router.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/names.hpp"
#include "bridge/permissions.hpp"
#include "bridge/router.hpp"
#include "platform/api/scheme.hpp"
#include "platform/api/window.hpp"

namespace varno::shell {
class App;
}

namespace varno::bridge {

class PageBridge {
 public:
  static constexpr std::string_view kScheme = "ipc";
  static constexpr std::string_view kChannel = "ipc";
  // The message handler's own script world: no page script and no frame reaches it.
  static constexpr std::string_view kWorld = names::relay_world;

  // Main thread, before the first window: registers the scheme. `table` is
  // the generated context's permission table; `app_origins` name the local pages.
  static Result<std::shared_ptr<PageBridge>> install(shell::App& app, Table table,
                                                     std::vector<std::string> app_origins);

  // The bridge's scripts for a window's pages, which the features' follow.
  std::vector<std::string> page_scripts(std::string_view window_label) const;
  // The relay for the message handler's world (see kWorld).
  const std::string& relay() const { return relay_; }
  // Takes the window's posted messages; main thread, once it exists.
  void attach(platform::Window& window);

  PageBridge(shell::App& app, RouterConfig config);

 private:
  void serve(platform::SchemeRequest request, platform::Responder respond);

  shell::App& app_;
  std::string transport_;
  std::string relay_;
  Router router_;
};

// The application's features as the router sees them: a call reaches the
// feature's command; a feature without that command answers "Command … not found".
Features feature_commands(shell::App& app);

}  // namespace varno::bridge
