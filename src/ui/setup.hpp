// The setup routine: runs once on the main thread when the event loop is
// ready, and makes everything the user sees.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/platform.hpp"
#include "shell/app.hpp"

namespace varno::ui {

// What the page bridge gives a window: its scripts, first in every page, and
// its channel, taken once the window exists.
struct PageBridgeHooks {
  std::function<std::vector<std::string>(std::string_view window_label)> scripts;
  std::function<void(platform::Window&)> attach;
  // The origins whose pages get the scripts (and with them the key).
  std::vector<std::string> origins;
  // The world of its own that alone reaches the message channels, and its scripts.
  std::string world;
  std::vector<std::string> world_scripts;
};

struct SetupHooks {
  // Steps 1 to 5: the menu bar and its event handler.
  std::function<Result<>(shell::App&)> menu_bar;
  // Step 6: the tray menu and icon.
  std::function<Result<>(shell::App&)> tray;
  // The app scheme, registered before the main window's web view exists.
  std::function<Result<>(shell::App&)> app_scheme;
  // The page bridge, set up before the main window's web view exists.
  std::function<Result<PageBridgeHooks>(shell::App&)> page_bridge;
  // The main window's navigation handler.
  std::function<platform::NavigationHandler(shell::App&)> navigation_policy;
  // Step 8: location-permission decisions on the main window's web view.
  std::function<platform::PermissionHandler(shell::App&)> location_decisions;
  // Downloads of the main window's web view.
  std::function<void(shell::App&, platform::WebView&)> downloads;
  // Step 9: the background update task (it checks its own start condition),
  // started when the main window first loads a page of the service.
  std::function<void(shell::App&)> start_update_task;
  // Once the main window exists, before the page is first drawn.
  std::function<void(shell::App&, platform::Window&)> main_window_made;
  // What the main window shows before its boot screen has painted.
  std::function<platform::FirstFrame()> first_frame;
};

// The main window as the setup routine creates it.
platform::WindowSettings main_window_settings();

Result<> setup(shell::App& app, const SetupHooks& hooks);

}  // namespace varno::ui
