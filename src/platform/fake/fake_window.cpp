/*
 * Plays a window and its web view for tests: window calls are logged by name and applied to plain
 * fields, while what a window manager or engine would tell later is posted to the loop and arrives
 * when the test pumps it. Most window methods pass through record() first, which logs the call and
 * may fail it, then change fields or post a task that ends in emit(). Page navigations go through
 * the navigation handler, whose answer decides whether the address changes and a load follows.
 * Posted tasks hold a bare `this`, so the window must still exist when they run.
 */
#include "platform/fake/fake_window.hpp"

#include <cmath>

#include "platform/fake/fake_platform.hpp"

namespace varno::platform::fake {

// ------------------------------------------------------------ web view

Result<> FakeWebView::navigate(const std::string& url) {
  // Takes the same path as a navigation the page starts, so the handler can refuse it. Success is
  // returned whatever the answer; a refusal shows in navigation_answers.
  request_navigation(NavigationAction{.url = url, .main_frame = true});
  return {};
}

Result<> FakeWebView::reload() {
  ++reloads;
  return {};
}

void FakeWebView::request_navigation(NavigationAction action) {
  if (action.page_url.empty()) action.page_url = url_;
  // Copied out first because `action` is moved into the request below, while the answer still
  // needs both values.
  const std::string url = action.url;
  const bool new_window = action.new_window;
  // The answer may come later and after this view is gone: deliver through the
  // loop, which the test owns, and only while the view lives.
  auto deliver = [this, url, new_window](NavigationAnswer a) {
    navigation_answers.emplace_back(url, a);
    // An allowed new window is recorded but leaves this view's address and page alone.
    if (a == NavigationAnswer::Allow && !new_window) {
      url_ = url;
      if (load) load(url);
      // A page of the double always loads, and says so later, as a real one does.
      finish_load(url);
    }
  };
  if (!navigation_handler) {
    deliver(new_window ? NavigationAnswer::Deny : NavigationAnswer::Allow);
    return;
  }
  navigation_handler(std::make_shared<NavigationRequest>(std::move(action), deliver));
}

void FakeWebView::request_permission(PermissionAsk ask) {
  const auto kind = ask.kind;
  auto deliver = [this, kind](PermissionAnswer a) { permission_answers.emplace_back(kind, a); };
  auto request = std::make_shared<PermissionRequest>(std::move(ask), deliver);
  if (permission_handler) permission_handler(std::move(request));
}

void FakeWebView::post_message(ScriptMessage message) {
  // Only empty fields are filled in, so a test can post as another page or view by setting them
  // itself.
  if (message.webview_label.empty()) message.webview_label = label_;
  if (message.page_url.empty()) message.page_url = url_;
  if (message_handler) message_handler(std::move(message));
}

void FakeWebView::fail_load(LoadFailure failure) {
  loop_.post([this, failure] {
    if (load_failure_handler) load_failure_handler(failure);
  });
}

void FakeWebView::finish_load(std::string url) {
  // The address travels with the task: two navigations before a pump report two addresses, not the
  // last one twice. The handler is looked up when the task runs.
  loop_.post([this, url = std::move(url)] {
    if (page_loaded_handler) page_loaded_handler(url);
  });
}

// ------------------------------------------------------------ window

FakeWindow::FakeWindow(FakePlatform& platform, const WindowSettings& settings)
    : webview_(platform.loop_, settings.label), platform_(platform), settings_(settings) {
  title = settings.title;
  decorated = settings.decorations;
  resizable = settings.resizable;
  // The primary monitor wins wherever it stands in the list; without one, the first is used. With
  // no monitors at all, the scale is 1.
  const Monitor* opens_on = nullptr;
  for (const auto& mon : platform.monitors)
    if (mon.primary || opens_on == nullptr) opens_on = &mon;
  const double s = opens_on == nullptr ? 1.0 : opens_on->scale_factor;
  scale = s;
  // As a backend does: a new window fits the work area of the monitor it opens on.
  LogicalSize room;
  // Settings are in logical units and the work area in physical pixels, so it is divided by the
  // scale here and the fitted size multiplied back below. At scale 2, a fitted 800x600 becomes
  // 1600x1200.
  if (opens_on != nullptr) room = {opens_on->work_area.size.width / s, opens_on->work_area.size.height / s};
  const auto fitted = fit_into(settings.inner_size, settings.min_inner_size, room);
  size = {static_cast<uint32_t>(std::lround(fitted.size.width * s)),
          static_cast<uint32_t>(std::lround(fitted.size.height * s))};
  // Only sets the address: this constructor asks no navigation handler and loads nothing.
  webview_.url_ = settings.url;
  webview_.init_scripts = settings.init_scripts;
  webview_.script_origins = settings.script_origins;
  webview_.channels = settings.message_channels;
  webview_.navigation_handler = settings.on_navigation;
  webview_.permission_handler = settings.on_permission;
  webview_.message_handler = settings.on_script_message;
  webview_.load_failure_handler = settings.on_load_failure;
  webview_.page_left_handler = settings.on_page_left;
  webview_.page_loaded_handler = settings.on_page_loaded;
  webview_.response_handler = settings.on_response;
  webview_.download_handler = settings.on_download;
  webview_.service_pages = settings.service_pages;
  webview_.load = [&platform](const std::string& url) { platform.load(url); };
  // Has to follow the size computed above, which center() reads to place the window.
  if (settings.center) (void)center();
  // center() logs itself; clearing keeps the constructor's own call out of what a test sees.
  calls.clear();
}

Result<> FakeWindow::record(const std::string& name) const {
  // Logged before the checks, so failed calls appear too. The cast lets const queries be logged
  // like any other call.
  const_cast<FakeWindow*>(this)->calls.push_back(name);
  if (destroyed) return fail("the window is gone");
  if (failing.contains(name)) return fail(name + " failed");
  return {};
}

// Returns from the calling method on failure, so it must stand before any change of state. The
// name is also the key in `failing`: "set_urgent(true)" can fail while "set_urgent(false)" works.
#define FAKE_RECORD(name)                 \
  if (auto r = record(name); !r) return std::unexpected(r.error())

void FakeWindow::report_state(WindowState next) {
  requested_ = next;
  platform_.loop_.post([this, next] {
    // Compared when the task runs, not when it was posted: a report that changes nothing emits no
    // event, and neither does a destroyed window.
    if (destroyed || state() == next) return;
    minimized = next.minimized;
    maximized = next.maximized;
    fullscreen = next.fullscreen;
    emit({.kind = WindowEventKind::StateChanged, .state = next});
  });
}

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
Result<> FakeWindow::set_focus(const std::string& token) {
  // Focus is taken at once, and no Focused event follows.
  FAKE_RECORD("set_focus");
  focused = true;
  activation_token = token;
  return {};
}
Result<> FakeWindow::request_state(const std::string& call, bool WindowState::*field, bool on) {
  FAKE_RECORD(call);
  // Requests build on one another until the window manager has answered them.
  auto next = requested_.value_or(state());
  // From a plain window, maximize() then minimize() before a pump posts two reports: maximized
  // alone, then maximized and minimized. Starting from state() each time would lose the first.
  next.*field = on;
  report_state(next);
  return {};
}

Result<> FakeWindow::minimize() { return request_state("minimize", &WindowState::minimized, true); }
Result<> FakeWindow::unminimize() { return request_state("unminimize", &WindowState::minimized, false); }
Result<> FakeWindow::maximize() { return request_state("maximize", &WindowState::maximized, true); }
Result<> FakeWindow::unmaximize() { return request_state("unmaximize", &WindowState::maximized, false); }
Result<> FakeWindow::set_fullscreen(bool on) {
  return request_state(on ? "set_fullscreen(true)" : "set_fullscreen(false)", &WindowState::fullscreen, on);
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
    // In what panels leave free, as the backends centre.
    const bool known = m->work_area.size.width > 0 && m->work_area.size.height > 0;
    const PhysicalRect room = known ? m->work_area : PhysicalRect{m->position, m->size};
    // Signed arithmetic lets a window larger than the room get a negative offset instead of
    // wrapping. In a 1920 wide room at 0, a width of 800 gives x = 560 and a width of 2000 gives
    // -40.
    position = {room.position.x + (static_cast<int32_t>(room.size.width) - static_cast<int32_t>(size.width)) / 2,
                room.position.y + (static_cast<int32_t>(room.size.height) - static_cast<int32_t>(size.height)) / 2};
  }
  return {};
}
Result<> FakeWindow::set_urgent(bool on) {
  FAKE_RECORD(on ? "set_urgent(true)" : "set_urgent(false)");
  urgent = on;
  return {};
}

Result<> FakeWindow::close() {
  FAKE_RECORD("close");
  // As the toolkit does, the close arrives as a request on the loop.
  platform_.loop_.post([this] { user_close(); });
  return {};
}

void FakeWindow::user_close() {
  // Two closes queued before one pump end here the second time, so Destroyed is emitted once.
  if (destroyed) return;
  emit({.kind = WindowEventKind::CloseRequested});
  if (settings_.on_close && settings_.on_close() == CloseAnswer::Keep) return;
  // Set before the event goes out, so a subscriber that calls back into the window already gets an
  // error.
  destroyed = true;
  visible = false;
  emit({.kind = WindowEventKind::Destroyed});
}

// Expands to the whole body of a query, return included. Queries are therefore logged and can be
// made to fail just like commands.
#define FAKE_QUERY(name, value)                                   \
  if (auto r = record(name); !r) return std::unexpected(r.error()); \
  return value

Result<bool> FakeWindow::is_visible() const { FAKE_QUERY("is_visible", visible); }
// Reads the last delivered report: right after minimize() on a plain window this is still false,
// until the loop is pumped.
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

// The place and size asked for read back at once (as the toolkit's own
// queries do); the window manager's report of them comes later.
Result<> FakeWindow::set_outer_position(PhysicalPosition p) {
  FAKE_RECORD("set_outer_position");
  position = p;
  // The flag is read at the call, `destroyed` when the task runs, since a close may come in
  // between.
  if (reports_geometry) platform_.loop_.post([this, p] {
    if (!destroyed) emit({.kind = WindowEventKind::Moved, .position = p});
  });
  return {};
}
Result<> FakeWindow::set_inner_size(PhysicalSize s) {
  FAKE_RECORD("set_inner_size");
  // A refused size is still logged, but the old size stays and no event is posted.
  if (s.width == 0 || s.height == 0) return fail("window size must be above zero");
  size = s;
  if (reports_geometry) platform_.loop_.post([this, s] {
    if (!destroyed) emit({.kind = WindowEventKind::Resized, .size = s});
  });
  return {};
}

void FakeWindow::emit(const WindowEvent& e) {
  // Handlers may subscribe others; iterate over a snapshot.
  auto handlers = handlers_;
  // A handler added during this loop first hears the next event.
  for (auto& h : handlers) h(e);
}

}  // namespace varno::platform::fake
