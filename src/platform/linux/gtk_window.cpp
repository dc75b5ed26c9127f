// Top-level GTK windows. State (minimised, maximised, full screen) is what the
// window manager last reported, and every change is an event: nothing polls.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>

#include "platform/linux/gtk_window.hpp"
#include "platform/linux/wkg_close.hpp"
#include "platform/linux/wkg_scheme.hpp"

namespace varno::platform::gtk {

// The signals carry this object as a raw pointer, so it must stay alive at the same address for as
// long as the native window can send them. No reference is taken on the window either: window_ is
// plain, and destroyed() and release() set it to null, which is what alive() tests.
GtkWindowImpl::GtkWindowImpl(GtkPlatform& platform, const WindowSettings& settings,
                             GtkWidget* window, WebKitWebView* view)
    : label_(settings.label),
      window_(GTK_WINDOW(window)),
      webview_(platform, settings, view),
      on_close_(settings.on_close),
      min_size_(settings.min_inner_size) {
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state_event), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_event), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
}

// GTK calls a plain function, so the object travels as the user data and is cast back here. FALSE
// lets GTK's own configure handler run next, which takes in the new size; TRUE would stop it.
gboolean GtkWindowImpl::on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->on_configure();
  return FALSE;
}

// Hands on the full set of state flags, not the mask of those that changed, because on_state()
// makes its own comparison with the set it stored last.
gboolean GtkWindowImpl::on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->on_state(event->new_window_state);
  return FALSE;
}

// The window goes once its page lets go (wkg_close.cpp).
gboolean GtkWindowImpl::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->ask_page_to_close(false);
  // TRUE stops GTK's default answer to this event, which is to destroy the window at once, before
  // the page has been asked.
  return TRUE;
}

// A window is mapped again after a hide and a show, so this can run many times; frame_fitted_ lets
// only the first one do the work.
gboolean GtkWindowImpl::on_map_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->fit_frame_to_work_area();
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->emit({.kind = WindowEventKind::Focused});
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->emit({.kind = WindowEventKind::Unfocused});
  return FALSE;
}

// The default argument is filled in where alive() is called, so a wrong-thread stop names the
// public method and not this helper. The thread is checked before window_ is read, as nothing
// locks that field.
Result<> GtkWindowImpl::alive(std::source_location call) const {
  on_main_thread_only(call);
  if (window_ == nullptr) return fail("the window is gone");
  return {};
}

// The factor between GTK's logical pixels and the physical ones of the interface: reading geometry
// multiplies by it, setting geometry divides. A window that is gone gives 1.0, so the result can
// still be used as a divisor.
double GtkWindowImpl::scale() const {
  return window_ == nullptr ? 1.0 : gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

Result<> GtkWindowImpl::show() {
  if (auto r = alive(); !r) return r;
  // Shows the children too; a plain gtk_widget_show would leave a child that was not yet shown,
  // such as the web view, out of sight.
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

Result<> GtkWindowImpl::hide() {
  if (auto r = alive(); !r) return r;
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<> GtkWindowImpl::set_focus(const std::string& activation_token) {
  if (auto r = alive(); !r) return r;
  guint32 stamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_WAYLAND
  // Without a token the toolkit asks the compositor for one of its own, for no
  // input event, which every compositor refuses; the token that came with the
  // request is the desktop's leave. The display uses it at the next present
  // and then forgets it.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, activation_token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
  // A real server time lets the window manager's focus-stealing rules give
  // us the focus even when another application is active.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realised has no GDK window, so the stamp stays GDK_CURRENT_TIME. The type
  // test is needed because one build can hold both backends and run on Wayland.
  if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
#endif
  gtk_window_present_with_time(window_, stamp);
  return {};
}

Result<> GtkWindowImpl::minimize() {
  if (auto r = alive(); !r) return r;
  // Only a request to the window manager. state_ changes when its state event arrives, so
  // is_minimized() called straight after this can still give the old answer; full screen works the
  // same way.
  gtk_window_iconify(window_);
  return {};
}

Result<> GtkWindowImpl::unminimize() {
  if (auto r = alive(); !r) return r;
  gtk_window_deiconify(window_);
  return {};
}

Result<> GtkWindowImpl::maximize() {
  if (auto r = alive(); !r) return r;
  gtk_window_maximize(window_);
  return {};
}

Result<> GtkWindowImpl::unmaximize() {
  if (auto r = alive(); !r) return r;
  gtk_window_unmaximize(window_);
  return {};
}

Result<> GtkWindowImpl::set_fullscreen(bool on) {
  if (auto r = alive(); !r) return r;
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
  return {};
}

Result<> GtkWindowImpl::set_decorations(bool on) {
  if (auto r = alive(); !r) return r;
  gtk_window_set_decorated(window_, on ? TRUE : FALSE);
  return {};
}

Result<> GtkWindowImpl::set_title(const std::string& title) {
  if (auto r = alive(); !r) return r;
  gtk_window_set_title(window_, title.c_str());
  return {};
}

Result<> GtkWindowImpl::close() {
  if (auto r = alive(); !r) return r;
  // Takes the same path as the user's close button: GTK sends a delete event, and
  // on_delete_event() asks the page. Success here means the request was made, not that the window
  // has gone.
  gtk_window_close(window_);
  return {};
}

Result<bool> GtkWindowImpl::is_visible() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  // This is the widget's own shown flag, so a minimised window still counts as visible.
  return gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE;
}

Result<bool> GtkWindowImpl::is_minimized() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  // Read from the flags on_state() stored last; before the first state event they are zero, and
  // the answer is false.
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWindowImpl::is_maximized() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  // The GDK window's state is current when the configure for it arrives; the
  // GtkWindow's follows only after it (on Wayland), so a resize to the
  // maximised size would pass for the user's own.
  if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_)))
    return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return gtk_window_is_maximized(window_) == TRUE;
}

Result<bool> GtkWindowImpl::is_fullscreen() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWindowImpl::is_decorated() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_window_get_decorated(window_) == TRUE;
}

Result<bool> GtkWindowImpl::is_resizable() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return gtk_window_get_resizable(window_) == TRUE;
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  const double s = scale();
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  int x = 0, y = 0;
  // Without a mapped window there is no frame on the screen to measure, so the position GTK holds
  // for the window is used instead.
  if (gw != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // The frame's origin, which includes the window manager's decorations.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gw, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(window_, &x, &y);
  }
  return PhysicalPosition{static_cast<int32_t>(std::lround(x * s)),
                          static_cast<int32_t>(std::lround(y * s))};
}

// Wayland does not tell a program where its windows are on the screen. on_configure() relies on
// this answer to hold back Moved events there.
bool GtkWindowImpl::has_global_position() const {
  on_main_thread_only();
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return false;
#endif
  return true;
}

Result<> GtkWindowImpl::set_outer_position(PhysicalPosition p) {
  if (auto r = alive(); !r) return r;
  // The inverse of outer_position(), rounded to whole logical pixels, so an odd position may not
  // read back exactly: at scale 2, x = 201 becomes 100.5, is rounded to 101 and reads back as 202.
  const double s = scale();
  gtk_window_move(window_, static_cast<gint>(std::lround(p.x / s)),
                  static_cast<gint>(std::lround(p.y / s)));
  return {};
}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  const double s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // Negative sizes are raised to 0 before the cast, since they would wrap to huge unsigned values.
  // At scale 2, 800 by 600 logical gives 1600 by 1200.
  return PhysicalSize{static_cast<uint32_t>(std::lround(std::max(w, 0) * s)),
                      static_cast<uint32_t>(std::lround(std::max(h, 0) * s))};
}

Result<> GtkWindowImpl::set_inner_size(PhysicalSize size) {
  if (auto r = alive(); !r) return r;
  const double s = scale();
  const auto w = static_cast<gint>(std::lround(size.width / s));
  const auto h = static_cast<gint>(std::lround(size.height / s));
  // Tested after the division, because a size above zero can still round to nothing: 1 physical
  // pixel at scale 3 is 0.33 logical and becomes 0. GTK refuses a resize to zero.
  if (w <= 0 || h <= 0) return fail("window size must be above zero");
  gtk_window_resize(window_, w, h);
  return {};
}

Result<double> GtkWindowImpl::scale_factor() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return scale();
}

namespace {

std::vector<Monitor> list_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    Monitor mon;
    // A monitor may report no model; its index then makes the name, such as "monitor-0".
    mon.name = model != nullptr ? model : ("monitor-" + std::to_string(i));
    mon.position = {g.x * s, g.y * s};
    mon.size = {static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)};
    mon.scale_factor = s;
    // Some displays, Wayland ones among them, name no primary monitor. The first then stands in,
    // the same choice opening_monitor() makes, so the two must change together.
    mon.primary = (m == primary) || (primary == nullptr && i == 0);
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    mon.work_area = {{wa.x * s, wa.y * s},
                     {static_cast<uint32_t>(wa.width * s), static_cast<uint32_t>(wa.height * s)}};
    out.push_back(std::move(mon));
  }
  return out;
}

}  // namespace

Result<std::vector<Monitor>> GtkWindowImpl::available_monitors() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return list_monitors();
}

Result<> GtkWindowImpl::set_urgent(bool on) {
  if (auto r = alive(); !r) return r;
  gtk_window_set_urgency_hint(window_, on ? TRUE : FALSE);
  return {};
}

namespace {

// Null when there is no display or it has no monitors, so callers must test the result. The
// monitor belongs to the display and is not to be released.
GdkMonitor* opening_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
  if (m == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
    m = gdk_display_get_monitor(display, 0);
  return m;
}

}  // namespace

LogicalSize work_area_room() {
  GdkMonitor* m = opening_monitor();
  if (m == nullptr) return {};
  GdkRectangle wa;
  gdk_monitor_get_workarea(m, &wa);
  return {static_cast<double>(wa.width), static_cast<double>(wa.height)};
}

void set_min_size(GtkWindow* window, LogicalSize min) {
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(std::lround(min.width));
  hints.min_height = static_cast<gint>(std::lround(min.height));
  // The mask tells GTK that only the minimum fields count; the zeros in the rest of the struct are
  // not read as limits.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkWindowImpl::fit_frame_to_work_area() {
  if (frame_fitted_ || window_ == nullptr) return;
  // Set before the tests below, so the one chance is spent even when they return early: a window
  // first mapped maximised is not fitted later, when it is restored.
  frame_fitted_ = true;
#ifdef GDK_WINDOWING_X11
  // Only an X11 window manager adds a frame the program can measure; a Wayland
  // compositor places and decorates the window itself.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gw == nullptr || !GDK_IS_X11_WINDOW(gw)) return;
  if (gdk_window_get_state(gw) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (m == nullptr) return;
  GdkRectangle wa, frame;
  gdk_monitor_get_workarea(m, &wa);
  gdk_window_get_frame_extents(gw, &frame);
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // What the window manager's frame adds to the window's own size. A 1930 by 1100 frame around a
  // 1920 by 1060 window gives 10 and 40, so in a 1920 by 1040 work area the window itself has 1910
  // by 1000 to fit into.
  const int extra_w = std::max(frame.width - w, 0), extra_h = std::max(frame.height - h, 0);
  const bool inside = frame.x >= wa.x && frame.y >= wa.y && frame.x + frame.width <= wa.x + wa.width &&
                      frame.y + frame.height <= wa.y + wa.height;
  if (inside) return;
  int nw = w, nh = h;
  // Only a frame larger than the work area changes the size; one that merely sticks out over an
  // edge keeps its size and is moved below.
  if (frame.width > wa.width || frame.height > wa.height) {
    const auto fitted = fit_into({static_cast<double>(w), static_cast<double>(h)}, min_size_,
                                 {static_cast<double>(wa.width - extra_w), static_cast<double>(wa.height - extra_h)});
    // The new minimum goes in before the resize, because GTK holds a requested size to the hints
    // in force and the old minimum could undo the shrinking.
    if (fitted.min) set_min_size(window_, *fitted.min);
    nw = static_cast<int>(std::lround(fitted.size.width));
    nh = static_cast<int>(std::lround(fitted.size.height));
    gtk_window_resize(window_, nw, nh);
  }
  // The frame's corner moved as little as it takes to bring all of it inside.
  const int fw = nw + extra_w, fh = nh + extra_h;
  // In a work area from 0 to 1920, a frame 800 wide at x = 1300 moves to 1120. The inner max keeps
  // the upper bound from falling below the lower, which std::clamp does not allow: a frame 2000
  // wide would give -80, and 0 is used, so its left edge stays in view.
  const int x = std::clamp(frame.x, wa.x, std::max(wa.x, wa.x + wa.width - fw));
  const int y = std::clamp(frame.y, wa.y, std::max(wa.y, wa.y + wa.height - fh));
  gtk_window_move(window_, x, y);
#endif
}

Result<> GtkWindowImpl::center() {
  if (auto r = alive(); !r) return r;
  GdkMonitor* m = opening_monitor();
  if (m == nullptr) {
    // With no monitor to measure, GTK is left to centre the window itself.
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return {};
  }
  // In what panels leave free; a window larger than that keeps its top-left
  // corner, and with it the title bar, on the screen.
  GdkRectangle g;
  gdk_monitor_get_workarea(m, &g);
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  // Half the free space on each side: a window 800 wide in a work area 1920 wide starts at 560.
  // One 2000 wide would start at -40, and the max brings it back to the area's edge.
  gtk_window_move(window_, std::max(g.x, g.x + (g.width - w) / 2), std::max(g.y, g.y + (g.height - h) / 2));
  return {};
}

// Calls the handlers in the order they subscribed. One added while an event is being delivered is
// not in the copy and first hears the next event.
void GtkWindowImpl::emit(const WindowEvent& e) {
  if (suppress_events_) return;
  // Handlers may subscribe others; iterate over a snapshot.
  auto handlers = handlers_;
  for (auto& h : handlers) h(e);
}

// GTK sends one configure event for moves and resizes alike, and may repeat the same geometry, so
// each value is compared with the last one reported. The first event finds nothing stored and
// reports. The new value is stored before emit(), so a handler that causes another configure does
// not get the same event twice.
void GtkWindowImpl::on_configure() {
  auto pos = outer_position();
  auto size = inner_size();
  // Where the desktop keeps places to itself, the origin it reports is no move.
  if (pos && has_global_position() && (!last_pos_ || *last_pos_ != *pos)) {
    last_pos_ = *pos;
    emit({.kind = WindowEventKind::Moved, .position = *pos});
  }
  if (size && (!last_size_ || *last_size_ != *size)) {
    last_size_ = *size;
    emit({.kind = WindowEventKind::Resized, .size = *size});
  }
}

void GtkWindowImpl::on_state(GdkWindowState state) {
  constexpr auto kWatched = static_cast<GdkWindowState>(
      GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  // GDK also reports flags nobody here listens for, such as focus. A maximised window that only
  // loses focus is equal under the mask and sends no event.
  const bool changed = (state_ & kWatched) != (state & kWatched);
  // Stored even when no event follows, and before emit(), so a handler that calls is_minimized()
  // or is_fullscreen() gets the new state.
  state_ = state;
  if (!changed) return;
  emit({.kind = WindowEventKind::StateChanged,
        .state = {.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
                  .maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0,
                  .fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0}});
}

void GtkWindowImpl::destroyed() {
  if (window_ == nullptr) return;
  // Cleared first, so a second call returns at once and any method reached from the steps below
  // finds the window gone. Subscribers are told last, after the view has been detached.
  window_ = nullptr;
  release_held_requests(webview_.native());
  webview_.page_left();
  disconnect_close(webview_.native());
  webview_.detach();
  emit({.kind = WindowEventKind::Destroyed});
}

void GtkWindowImpl::release() {
  // Set before anything is taken apart, so nothing that follows can reach a subscriber through
  // emit().
  suppress_events_ = true;
  GtkWidget* window = GTK_WIDGET(window_);
  // The pointer is kept in a local and the field cleared before the window is destroyed, so a call
  // to destroyed() set off by that returns at its first test and does not repeat the clean-up.
  window_ = nullptr;
  // The view goes with its window: everything that points into it is let go
  // while it still exists.
  release_held_requests(webview_.native());
  // A null window means destroyed() has already run and told the view that its page left.
  if (window != nullptr) webview_.page_left();
  disconnect_close(webview_.native());
  webview_.detach();
  if (window != nullptr) gtk_widget_destroy(window);
}

}  // namespace varno::platform::gtk
