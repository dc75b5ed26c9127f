#include "platform/fake/fake_platform.hpp"

#include <cmath>

namespace varno::platform::fake {

void FakeLoop::post(Task task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
}

bool FakeLoop::request_exit(int32_t code) {
  std::lock_guard lock(mu_);
  if (!accepting) return false;
  exit_code_ = code;
  return true;
}

std::optional<int32_t> FakeLoop::requested_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

size_t FakeLoop::pending() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

size_t FakeLoop::pump() {
  size_t ran = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return ran;
      t = std::move(tasks_.front());
      tasks_.pop_front();
    }
    t();
    ++ran;
  }
}

int32_t FakeLoop::run(RunEventHandler on_event) {
  on_event(RunEvent{RunEventKind::Ready, std::nullopt, false});
  std::optional<int32_t> seen;
  for (;;) {
    pump();
    std::optional<int32_t> code;
    {
      std::lock_guard lock(mu_);
      code = exit_code_;
      if (code && tasks_.empty()) accepting = false;
    }
    if (code && code != seen) {
      seen = code;
      on_event(RunEvent{RunEventKind::ExitRequested, code, false});
      continue;
    }
    if (code && pending() == 0) break;
    if (!code && pending() == 0 && stop_when_idle) {
      code = 0;
      break;
    }
  }
  const int32_t result = requested_code().value_or(0);
  on_event(RunEvent{RunEventKind::Exit, result, false});
  return result;
}

Result<> FakeWebView::navigate(const std::string& url) {
  if (navigation_handler && !navigation_handler(NavigationRequest{url, false})) return {};
  url_ = url;
  return {};
}

Result<> FakeWebView::reload() {
  ++reloads;
  return {};
}

FakeWindow::FakeWindow(FakePlatform& platform, const WindowSettings& settings)
    : webview_(settings.label), platform_(platform), settings_(settings) {
  title = settings.title;
  decorated = settings.decorations;
  resizable = settings.resizable;
  const double s = platform.monitors.empty() ? 1.0 : platform.monitors.front().scale_factor;
  scale = s;
  size = {static_cast<uint32_t>(std::lround(settings.inner_size.width * s)),
          static_cast<uint32_t>(std::lround(settings.inner_size.height * s))};
  webview_.url_ = settings.url;
  webview_.init_scripts = settings.init_scripts;
  webview_.navigation_handler = settings.on_navigation;
  if (settings.center) (void)center();
  calls.clear();
}

Result<> FakeWindow::record(const std::string& name) const {
  const_cast<FakeWindow*>(this)->calls.push_back(name);
  if (failing.contains(name)) return fail(name + " failed");
  return {};
}

#define FAKE_RECORD(name)                 \
  if (auto r = record(name); !r) return std::unexpected(r.error())

Result<> FakeWindow::show() {
  FAKE_RECORD("show");
  visible = true;
  return {};
}
Result<> FakeWindow::hide() {
  FAKE_RECORD("hide");
  visible = false;
  return {};
}
Result<> FakeWindow::set_focus() {
  FAKE_RECORD("set_focus");
  focused = true;
  return {};
}
Result<> FakeWindow::minimize() {
  FAKE_RECORD("minimize");
  minimized = true;
  return {};
}
Result<> FakeWindow::unminimize() {
  FAKE_RECORD("unminimize");
  minimized = false;
  return {};
}
Result<> FakeWindow::maximize() {
  FAKE_RECORD("maximize");
  maximized = true;
  return {};
}
Result<> FakeWindow::unmaximize() {
  FAKE_RECORD("unmaximize");
  maximized = false;
  return {};
}
Result<> FakeWindow::set_fullscreen(bool on) {
  FAKE_RECORD(on ? "set_fullscreen(true)" : "set_fullscreen(false)");
  fullscreen = on;
  return {};
}
Result<> FakeWindow::set_decorations(bool on) {
  FAKE_RECORD(on ? "set_decorations(true)" : "set_decorations(false)");
  decorated = on;
  return {};
}
Result<> FakeWindow::set_title(const std::string& t) {
  FAKE_RECORD("set_title");
  title = t;
  return {};
}
Result<> FakeWindow::center() {
  FAKE_RECORD("center");
  const Monitor* m = nullptr;
  for (const auto& mon : platform_.monitors)
    if (mon.primary || m == nullptr) m = &mon;
  if (m != nullptr) {
    position = {m->position.x + (static_cast<int32_t>(m->size.width) - static_cast<int32_t>(size.width)) / 2,
                m->position.y + (static_cast<int32_t>(m->size.height) - static_cast<int32_t>(size.height)) / 2};
  }
  return {};
}
Result<> FakeWindow::close() {
  FAKE_RECORD("close");
  emit({WindowEventKind::CloseRequested, {}, {}});
  destroyed = true;
  visible = false;
  emit({WindowEventKind::Destroyed, {}, {}});
  return {};
}

#define FAKE_QUERY(name, value)                                   \
  if (auto r = record(name); !r) return std::unexpected(r.error()); \
  return value

Result<bool> FakeWindow::is_visible() const { FAKE_QUERY("is_visible", visible); }
Result<bool> FakeWindow::is_minimized() const { FAKE_QUERY("is_minimized", minimized); }
Result<bool> FakeWindow::is_maximized() const { FAKE_QUERY("is_maximized", maximized); }
Result<bool> FakeWindow::is_fullscreen() const { FAKE_QUERY("is_fullscreen", fullscreen); }
Result<bool> FakeWindow::is_decorated() const { FAKE_QUERY("is_decorated", decorated); }
Result<bool> FakeWindow::is_resizable() const { FAKE_QUERY("is_resizable", resizable); }
Result<PhysicalPosition> FakeWindow::outer_position() const { FAKE_QUERY("outer_position", position); }
Result<PhysicalSize> FakeWindow::inner_size() const { FAKE_QUERY("inner_size", size); }
Result<double> FakeWindow::scale_factor() const { FAKE_QUERY("scale_factor", scale); }
Result<std::vector<Monitor>> FakeWindow::available_monitors() const {
  FAKE_QUERY("available_monitors", platform_.monitors);
}

Result<> FakeWindow::set_outer_position(PhysicalPosition p) {
  FAKE_RECORD("set_outer_position");
  position = p;
  if (defer_geometry_events) platform_.loop_.post([this, p] { emit({WindowEventKind::Moved, p, {}}); });
  return {};
}
Result<> FakeWindow::set_inner_size(PhysicalSize s) {
  FAKE_RECORD("set_inner_size");
  size = s;
  if (defer_geometry_events) platform_.loop_.post([this, s] { emit({WindowEventKind::Resized, {}, s}); });
  return {};
}

void FakeWindow::emit(const WindowEvent& e) {
  for (auto& h : handlers_) h(e);
}

Result<> FakePlatform::register_scheme(const std::string& name, SchemeOptions options,
                                       SchemeHandler handler) {
  if (!windows.empty()) return fail("schemes must be registered before the first window");
  schemes[name] = {options, std::move(handler)};
  return {};
}

Result<std::shared_ptr<Window>> FakePlatform::create_window(const WindowSettings& settings) {
  if (fail_create) return fail("window creation failed");
  auto w = std::make_shared<FakeWindow>(*this, settings);
  windows.push_back(w);
  return std::shared_ptr<Window>(w);
}

void FakePlatform::release_all() { released = true; }

}  // namespace varno::platform::fake
