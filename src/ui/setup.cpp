#include "ui/setup.hpp"

#include <string>

#include "content/scheme.hpp"
#include "shell/e2e_hooks.hpp"
#include "shell/forward.hpp"
#include "ui/store_install.hpp"

namespace varno::ui {

platform::WindowSettings main_window_settings() {
  platform::WindowSettings s;
  s.label = std::string(shell::kMainWindowLabel);
  s.url = std::string(content::kStartUrl);
  s.title = "VARNO";
  s.inner_size = {1180, 820};
  s.min_inner_size = platform::LogicalSize{420, 560};
  s.center = true;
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

  auto settings = main_window_settings();
  if (hooks.navigation_policy) settings.on_navigation = hooks.navigation_policy(app);
  if (auto extra = shell::e2e::extra_user_script()) settings.init_scripts.push_back(*extra);
  if (auto w = app.create_window(std::move(settings)); !w) return std::unexpected(w.error());

  if (auto main = app.window(shell::kMainWindowLabel); main && hooks.location_decisions)
    hooks.location_decisions(app, *main);

  const auto exe = app.processes().current_executable();
  std::optional<std::string> exe_text;
  if (exe) exe_text = exe->string();
  if (should_start_update_task(app.config().update_pubkey, exe_text) && hooks.start_update_task)
    hooks.start_update_task(app);
  return {};
}

}  // namespace varno::ui
