// The web view inside a window.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/api/download.hpp"
#include "platform/api/permission.hpp"
#include "platform/api/script_message.hpp"

namespace varno::platform {

// A page the view could not show: the network or TLS failed under its main
// load (not a load that was cancelled or refused), or the page's process ended.
struct LoadFailure {
  enum class Kind { Network, Tls, ProcessGone };
  Kind kind = Kind::Network;
  std::string url;
};
// Main thread. With a handler, the engine's own error page is never shown.
using LoadFailureHandler = std::function<void(const LoadFailure&)>;
// Main thread. A page's main load finished without failing; its address.
using PageLoadedHandler = std::function<void(const std::string& url)>;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual std::string url() const = 0;
  virtual Result<> navigate(const std::string& url) = 0;
  virtual Result<> reload() = 0;
  // Runs `script` in the top frame's main world without waiting for it.
  virtual void evaluate_script(const std::string& script) = 0;
  virtual void set_permission_handler(PermissionHandler handler) = 0;
  // Messages of every channel named in the window's settings.
  virtual void set_script_message_handler(ScriptMessageHandler handler) = 0;
  virtual void set_load_failure_handler(LoadFailureHandler handler) = 0;
  // Main thread: the page the view showed has gone (another one replaced it,
  // or the view is closing).
  virtual void set_page_left_handler(std::function<void()> handler) = 0;
  virtual void set_page_loaded_handler(PageLoadedHandler handler) = 0;
  // Opens the system's print dialog for the page; returns at once.
  virtual void print() = 0;
  // Which responses become downloads, and the downloads themselves; without
  // handlers every download is cancelled.
  virtual void set_download_handlers(ResponseHandler on_response, DownloadHandler on_download) = 0;
  // Which pages are the service's. Only they get, as File objects, the files
  // and images the user pastes or drops on them (where the engine gives pages
  // none; every other page gets what the engine gives), and only between them
  // do the back and forward keys and mouse buttons move. Empty: none.
  virtual void set_service_pages(std::function<bool(const std::string& page_url)> pages) = 0;
  // The page's scale (1 is its own size); kept across the view's navigations.
  virtual double zoom_level() const = 0;
  virtual Result<> set_zoom_level(double level) = 0;
};

}  // namespace varno::platform
