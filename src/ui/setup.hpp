// The setup routine: runs once on the main thread when the event loop is
// ready (after the features' ready steps), and makes everything the user sees.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/api/platform.hpp"
#include "shell/app.hpp"

namespace varno::ui {

// What the composition root tells the setup routine of the main window.
struct MainWindowOptions {
  // Where the zoom items keep the window's level; empty: the level is kept nowhere.
  std::filesystem::path zoom_file;
  // What the window shows before its boot screen has painted.
  std::optional<platform::FirstFrame> first_frame;
  // Which pages are the service's (see WindowSettings::service_pages).
  std::function<bool(const std::string& page_url)> service_pages;
};

// The main window as the setup routine creates it, before the features'
// declarations are merged in: the trusted pages are the service's (either
// host form) and the app scheme's.
platform::WindowSettings main_window_settings(const shell::Config& config);

// The menu bar, the tray icon, then the main window (which the features'
// declarations complete) at its kept zoom level.
Result<> setup(shell::App& app, const MainWindowOptions& options);

}  // namespace varno::ui
