// The web view inside a window. Its handlers come with the window's settings
// (window.hpp), so they are in place before the view loads anything.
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
  // Opens the system's print dialog for the page; returns at once.
  virtual void print() = 0;
  // The page's scale (1 is its own size); kept across the view's navigations.
  virtual double zoom_level() const = 0;
  virtual Result<> set_zoom_level(double level) = 0;
};

}  // namespace varno::platform
