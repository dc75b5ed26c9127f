#include "ui/setup.hpp"

#include <memory>
#include <string>

#include "content/scheme.hpp"
#include "shell/e2e_hooks.hpp"
#include "shell/forward.hpp"
#include "ui/menu.hpp"
#include "ui/zoom.hpp"

namespace varno::ui {

platform::WindowSettings main_window_settings(const shell::Config& config) {
  platform::WindowSettings s;
  s.label = std::string(shell::kMainWindowLabel);
  s.url = std::string(content::kStartUrl);
  s.title = "VARNO";
  s.inner_size = {1180, 820};
  s.min_inner_size = platform::LogicalSize{420, 560};
  s.center = true;
  // The pages that get the features' scripts (and with the bridge's, the key).
  s.script_origins = {"https://" + config.service_host, "https://www." + config.service_host,
                      std::string(content::kOrigin)};
  // Drag and drop stays the web view's own: files dropped on the window reach
  // the page as ordinary drop events, so the service's upload areas work.
  return s;
}

Result<> setup(shell::App& app, const MainWindowOptions& options) {
  if (auto r = install_menu_bar(app, options.zoom_file); !r) return r;
  if (auto r = install_tray(app); !r) return r;

  auto settings = main_window_settings(app.config());
  settings.first_frame = options.first_frame;
  settings.service_pages = options.service_pages;
  if (auto extra = shell::e2e::extra_user_script()) settings.any_page_scripts.push_back(*extra);
  auto made = app.create_window(std::move(settings));
  if (!made) return error_of(made);
  if (!options.zoom_file.empty()) apply_kept_zoom(**made, options.zoom_file);
  return {};
}

}  // namespace varno::ui
