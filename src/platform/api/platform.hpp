// The desktop as the portable program sees it: one backend per system (GTK 3 +
// WebKitGTK on Linux), one in-memory double for the unit tests. Everything
// outside src/platform/ reaches windows, web views and the loop through here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/api/dialogs.hpp"
#include "platform/api/loop.hpp"
#include "platform/api/menu.hpp"
#include "platform/api/notifications.hpp"
#include "platform/api/opener.hpp"
#include "platform/api/proxy.hpp"
#include "platform/api/scheme.hpp"
#include "platform/api/webview_language.hpp"
#include "platform/api/window.hpp"

namespace varno::platform {

struct PlatformOptions {
  std::string program_name;      // how the desktop finds and groups the program
  std::string application_name;  // shown to the user
  std::string application_id;
  // Where the web views keep the user's session and their caches; the caller
  // makes both private before the backend starts.
  std::filesystem::path data_directory;
  std::filesystem::path cache_directory;
  // 32 x 32 RGBA, 8 bits per channel; empty for none.
  std::span<const unsigned char> default_icon_rgba;
  // The windows' icon list: PNG files of the mark, smallest first, for docks
  // and switchers to pick a size from; empty: the default icon alone.
  std::vector<std::span<const unsigned char>> window_icons_png;
  // The languages pages are told the user reads, most wanted first (empty: the
  // backend asks the desktop), and the language of the web view's own menus,
  // dialogs and spell checking, which follows the first of them.
  std::vector<std::string> web_languages;
  UiLanguage ui_language = UiLanguage::Spanish;
  // What the web view's own menus and dialogs say in a language: the program's
  // words, asked for once in the UI language the backend settles on. Unset,
  // they say nothing of ours (the engine's own context-menu labels stay).
  std::function<WebViewTexts(UiLanguage)> texts;
};

// The desktop as the program sees it: the loop, windows and the app scheme;
// menus, the tray, downloads, printing and the rest each have a header of
// their own in this folder.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual EventLoop& loop() = 0;

  // Main thread, before the first window: the scheme is then served to every
  // web view.
  virtual Result<> register_scheme(const std::string& name, SchemeOptions options,
                                   SchemeHandler handler) = 0;

  // Main thread. Creates the window hidden; the caller shows it once placed.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;

  // Main thread. Releases every window and web view (the shell's clean-up).
  virtual void release_all() = 0;

  // The system's proxy settings; any thread.
  virtual ProxyResolver& proxies() = 0;

  // The user's own programs; main thread.
  virtual Opener& opener() = 0;

  // The desktop's notification service.
  virtual Notifications& notifications() = 0;

  // The system's save and question dialogs; main thread.
  virtual Dialogs& dialogs() = 0;
  // The menu bar, the tray icon and the About panel.
  virtual Menus& menus() = 0;
};

}  // namespace varno::platform
