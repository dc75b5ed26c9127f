// An in-memory platform for unit tests: windows that keep their state in fields,
// monitors that a test scripts, every call recorded by name, and an event loop
// that runs only when the test pumps it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"

namespace varno::platform::fake {

class FakeLoop final : public EventLoop {
 public:
  FakeLoop() : main_(std::this_thread::get_id()) {}
  void post(Task task) override;
  bool request_exit(int32_t code) override;
  // Delivers Ready, then runs posted tasks until an exit is requested and the
  // queue is drained, then delivers Exit. Returns at once with the code when the
  // queue runs dry without an exit request and `stop_when_idle` is set.
  int32_t run(RunEventHandler on_event) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs the tasks posted so far (and those they post); returns how many ran.
  size_t pump();
  size_t pending() const;
  bool stop_when_idle = true;
  bool accepting = true;  // false: request_exit refuses, as a loop that has ended
  std::optional<int32_t> requested_code() const;

 private:
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  std::optional<int32_t> exit_code_;
  std::thread::id main_;
};

class FakeWebView final : public WebView {
 public:
  explicit FakeWebView(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::string url() const override { return url_; }
  Result<> navigate(const std::string& url) override;
  Result<> reload() override;
  void evaluate_script(const std::string& script) override { evaluated.push_back(script); }
  void set_permission_handler(PermissionHandler h) override { permission_handler = std::move(h); }
  void set_script_message_handler(ScriptMessageHandler h) override { message_handler = std::move(h); }

  std::string url_;
  std::vector<std::string> evaluated;
  std::vector<std::string> init_scripts;
  NavigationHandler navigation_handler;
  PermissionHandler permission_handler;
  ScriptMessageHandler message_handler;
  int reloads = 0;

 private:
  std::string label_;
};

class FakePlatform;

class FakeWindow final : public Window {
 public:
  FakeWindow(FakePlatform& platform, const WindowSettings& settings);
  std::string label() const override { return settings_.label; }

  Result<> show() override;
  Result<> hide() override;
  Result<> set_focus() override;
  Result<> minimize() override;
  Result<> unminimize() override;
  Result<> maximize() override;
  Result<> unmaximize() override;
  Result<> set_fullscreen(bool on) override;
  Result<> set_decorations(bool on) override;
  Result<> set_title(const std::string& title) override;
  Result<> center() override;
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

  void subscribe(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }
  WebView& webview() override { return webview_; }

  // Test controls.
  void emit(const WindowEvent& e);
  // The named call fails with "<name> failed" from now on.
  void fail_on(const std::string& call) { failing.insert({call, true}); }

  const WindowSettings& settings() const { return settings_; }
  std::vector<std::string> calls;  // every seam call by name, in order
  std::map<std::string, bool> failing;
  bool visible = false, minimized = false, maximized = false, fullscreen = false;
  bool decorated = true, resizable = true, focused = false, destroyed = false;
  PhysicalPosition position;
  PhysicalSize size;
  double scale = 1.0;
  // Moves and resizes asked for are reported later, from the loop, as a desktop
  // answers them once its window manager has.
  bool defer_geometry_events = false;
  std::string title;
  FakeWebView webview_;

 private:
  Result<> record(const std::string& name) const;
  FakePlatform& platform_;
  WindowSettings settings_;
  std::vector<WindowEventHandler> handlers_;
};

class FakePlatform final : public Platform {
 public:
  EventLoop& loop() override { return loop_; }
  Result<> register_scheme(const std::string& name, SchemeOptions options,
                           SchemeHandler handler) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void release_all() override;

  FakeLoop loop_;
  std::vector<Monitor> monitors{{"fake-0", {0, 0}, {1920, 1080}, 1.0, true, {{0, 0}, {1920, 1080}}}};
  std::map<std::string, std::pair<SchemeOptions, SchemeHandler>> schemes;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  bool released = false;
  bool fail_create = false;
};

}  // namespace varno::platform::fake
