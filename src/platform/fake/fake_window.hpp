// The double's windows and web views: state in plain fields, every call
// recorded by name. What the window manager would report (moves, resizes,
// state changes) is reported on the loop, later, as the real backend does.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/api/window.hpp"
#include "platform/fake/fake_loop.hpp"

namespace varno::platform::fake {

class FakePlatform;

class FakeWebView final : public WebView {
 public:
  FakeWebView(FakeLoop& loop, std::string label) : loop_(loop), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::string url() const override { return url_; }
  // Asks the navigation handler; the address changes when it allows.
  Result<> navigate(const std::string& url) override;
  Result<> reload() override;
  void evaluate_script(const std::string& script) override { evaluated.push_back(script); }
  void print() override { ++prints; }
  double zoom_level() const override { return zoom; }
  Result<> set_zoom_level(double level) override {
    if (!(level > 0)) return fail("a zoom level must be above zero");
    zoom = level;
    return {};
  }

  // The handlers come from the window's settings; a test may replace them.
  // Test controls: what a page would do.
  // Puts `action` to the navigation handler; the answer lands in `answers`.
  void request_navigation(NavigationAction action);
  void request_permission(PermissionAsk ask);
  void post_message(ScriptMessage message);
  // A download starts; its answer lands in `download_answers`.
  void start_download(DownloadInfo info) {
    auto request = std::make_shared<DownloadRequest>(
        std::move(info), [this](std::optional<DownloadDestination> d) { download_answers.push_back(std::move(d)); });
    if (download_handler) download_handler(std::move(request));
  }
  // The page fails to load or its process ends (reported on the loop).
  void fail_load(LoadFailure failure);
  // The page at `url` has loaded (reported on the loop).
  void finish_load(std::string url);

  std::string url_;
  std::vector<std::string> evaluated;
  std::vector<std::string> init_scripts;
  std::vector<std::string> script_origins;
  std::vector<std::string> channels;
  NavigationHandler navigation_handler;
  PermissionHandler permission_handler;
  ScriptMessageHandler message_handler;
  LoadFailureHandler load_failure_handler;
  std::function<void()> page_left_handler;  // a test calls it as a new page would
  PageLoadedHandler page_loaded_handler;
  ResponseHandler response_handler;
  DownloadHandler download_handler;
  std::function<bool(const std::string&)> service_pages;
  std::vector<std::optional<DownloadDestination>> download_answers;
  std::vector<std::pair<std::string, NavigationAnswer>> navigation_answers;
  std::vector<std::pair<PermissionKind, PermissionAnswer>> permission_answers;
  // How the view asks for an allowed page (the platform's schemes).
  std::function<void(const std::string&)> load;
  int reloads = 0;
  int prints = 0;
  double zoom = 1.0;

 private:
  FakeLoop& loop_;
  std::string label_;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakePlatform& platform, const WindowSettings& settings);
  std::string label() const override { return settings_.label; }

  Result<> show() override;
  Result<> hide() override;
  using Window::set_focus;
  Result<> set_focus(const std::string& activation_token) override;
  Result<> minimize() override;
  Result<> unminimize() override;
  Result<> maximize() override;
  Result<> unmaximize() override;
  Result<> set_fullscreen(bool on) override;
  Result<> set_decorations(bool on) override;
  Result<> set_title(const std::string& title) override;
  Result<> center() override;
  Result<> set_urgent(bool on) override;
  Result<> close() override;

  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_resizable() const override;

  Result<PhysicalPosition> outer_position() const override;
  Result<> set_outer_position(PhysicalPosition p) override;
  Result<PhysicalSize> inner_size() const override;
  Result<> set_inner_size(PhysicalSize s) override;
  Result<double> scale_factor() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  bool has_global_position() const override { return global_position; }

  void subscribe(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }
  WebView& webview() override { return webview_; }

  // Test controls.
  // Delivers `e` to the subscribers now, as if the window manager reported it.
  void emit(const WindowEvent& e);
  // The user closes the window (as the title bar's button does).
  void user_close();
  // The named call fails with "<name> failed" from now on.
  void fail_on(const std::string& call) { failing.insert({call, true}); }

  const WindowSettings& settings() const { return settings_; }
  std::vector<std::string> calls;  // every seam call by name, in order
  std::map<std::string, bool> failing;
  // The state as the window manager last reported it.
  bool visible = false, minimized = false, maximized = false, fullscreen = false;
  bool decorated = true, resizable = true, focused = false, destroyed = false, urgent = false;
  PhysicalPosition position;
  PhysicalSize size;
  double scale = 1.0;
  // false: a desktop that gives windows no place of their own (Wayland).
  bool global_position = true;
  std::string activation_token;  // what the last set_focus came with
  // false: the window manager never reports the moves and resizes asked for
  // (one that ignores them), so no Moved or Resized event follows them.
  bool reports_geometry = true;
  std::string title;
  FakeWebView webview_;

 private:
  Result<> record(const std::string& name) const;
  // The window manager's answer to a state request, reported later.
  void report_state(WindowState next);
  Result<> request_state(const std::string& call, bool WindowState::*field, bool on);
  WindowState state() const { return {minimized, maximized, fullscreen}; }
  FakePlatform& platform_;
  WindowSettings settings_;
  std::vector<WindowEventHandler> handlers_;
  // State asked for but not yet reported; further requests build on it.
  std::optional<WindowState> requested_;
};

}  // namespace varno::platform::fake
