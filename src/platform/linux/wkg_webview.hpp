// The web view inside a window (wkg_webview.cpp) and how one is made. The
// view's behaviour is wired by one file per concept (wkg_view_signals.hpp);
// what those files need of the view is read through it, never set.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/api/webview.hpp"
#include "platform/api/window.hpp"
#include "platform/linux/gtk_threads.hpp"

namespace varno::platform::gtk {

class GtkPlatform;

class WkgWebView final : public WebView {
 public:
  WkgWebView(GtkPlatform& platform, const WindowSettings& settings, WebKitWebView* view);
  std::string label() const override {
    on_main_thread_only();
    return label_;
  }
  std::string url() const override;
  Result<> navigate(const std::string& url) override;
  Result<> reload() override;
  void evaluate_script(const std::string& script) override;
  void print() override;
  double zoom_level() const override;
  Result<> set_zoom_level(double level) override;

  // The program's answers (from the window's settings), as the view's signal
  // handlers ask for them.
  const NavigationHandler& navigation_handler() const { return navigation_handler_; }
  const PermissionHandler& permission_handler() const { return permission_handler_; }
  const ScriptMessageHandler& message_handler() const { return message_handler_; }
  const LoadFailureHandler& load_failure_handler() const { return load_failure_handler_; }
  const PageLoadedHandler& page_loaded_handler() const { return page_loaded_handler_; }
  const ResponseHandler& response_handler() const { return response_handler_; }
  const DownloadHandler& download_handler() const { return download_handler_; }
  const std::function<bool(const std::string&)>& service_pages() const { return service_pages_; }

  void page_left() {
    if (page_left_handler_) page_left_handler_();
  }
  void detach() {
    // Downloads find their view's owner through the view: never a gone one.
    if (view_ != nullptr) g_object_set_data(G_OBJECT(view_), "varno-web", nullptr);
    view_ = nullptr;
  }
  WebKitWebView* native() const { return view_; }
  GtkPlatform& platform() { return platform_; }

 private:
  std::string label_;
  NavigationHandler navigation_handler_;
  PermissionHandler permission_handler_;
  ScriptMessageHandler message_handler_;
  LoadFailureHandler load_failure_handler_;
  std::function<void()> page_left_handler_;
  PageLoadedHandler page_loaded_handler_;
  ResponseHandler response_handler_;
  DownloadHandler download_handler_;
  std::function<bool(const std::string&)> service_pages_;
  GtkPlatform& platform_;
  WebKitWebView* view_;
};

// Makes the web view of a window: page scripts, message channels, the first
// load started before the window is mapped.
WebKitWebView* make_web_view(WebKitWebContext* context, const WindowSettings& settings);

}  // namespace varno::platform::gtk
