#include "ui/setup.hpp"

#include <memory>
#include <string>

#include "content/scheme.hpp"
#include "shell/e2e_hooks.hpp"
#include "shell/forward.hpp"
#include "ui/boot_return.hpp"

namespace varno::ui {

platform::WindowSettings main_window_settings() {
  platform::WindowSettings s;
  s.label = std::string(shell::kMainWindowLabel);
  s.url = std::string(content::kStartUrl);
  s.title = "VARNO";
  s.inner_size = {1180, 820};
  s.min_inner_size = platform::LogicalSize{420, 560};
  s.center = true;
  // The page bridge's channel for pages that cannot reach its scheme.
  s.message_channels = {"ipc"};
  // Drag and drop stays the web view's own: files dropped on the window reach
  // the page as ordinary drop events, so the service's upload areas work.
  return s;
}

Result<> setup(shell::App& app, const SetupHooks& hooks) {
  if (hooks.menu_bar) {
    if (auto r = hooks.menu_bar(app); !r) return r;
  }
  if (hooks.tray) {
    if (auto r = hooks.tray(app); !r) return r;
  }
  if (hooks.app_scheme) {
    if (auto r = hooks.app_scheme(app); !r) return r;
  }

  PageBridgeHooks bridge;
  if (hooks.page_bridge) {
    auto made = hooks.page_bridge(app);
    if (!made) return error_of(made);
    bridge = std::move(*made);
  }

  auto settings = main_window_settings();
  if (hooks.first_frame) settings.first_frame = hooks.first_frame();
  if (bridge.scripts) settings.init_scripts = bridge.scripts(settings.label);
  settings.script_origins = bridge.origins;
  settings.script_world = bridge.world;
  settings.world_scripts = bridge.world_scripts;
  if (hooks.navigation_policy) settings.on_navigation = hooks.navigation_policy(app);
  if (auto extra = shell::e2e::extra_user_script()) settings.any_page_scripts.push_back(*extra);
  auto made = app.create_window(std::move(settings));
  if (!made) return error_of(made);
  platform::Window& main = **made;
  if (bridge.attach) bridge.attach(main);
  if (hooks.location_decisions) main.webview().set_permission_handler(hooks.location_decisions(app));
  // The task's own start condition (a key, no store install) decides, once
  // the service's page has first loaded: the start does not pay for its
  // network libraries, and a check made while the service cannot be reached
  // would only fail.
  std::function<void()> first_service_page;
  if (hooks.start_update_task) {
    first_service_page = [&app, started = std::make_shared<bool>(false), start = hooks.start_update_task] {
      if (*started) return;
      *started = true;
      start(app);
    };
  }
  return_to_boot_screen_on_failure(app, main.webview(), std::move(first_service_page));
  if (hooks.downloads) hooks.downloads(app, main.webview());
  if (hooks.main_window_made) hooks.main_window_made(app, main);
  return {};
}

}  // namespace varno::ui
