// Top-level GTK windows (gtk_window.cpp), each holding its web view; closing
// one asks its page first (wkg_close.cpp).
//
// Physical pixels: GTK works in logical (scale-independent) pixels; a window's
// physical geometry is its logical geometry times its scale factor, and a
// monitor's physical rectangle is its logical rectangle times its own scale.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/api/window.hpp"
#include "platform/linux/gtk_threads.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {

class GtkPlatform;

class GtkWindowImpl final : public Window {
 public:
  // Follows the native window's signals from here on.
  GtkWindowImpl(GtkPlatform& platform, const WindowSettings& settings, GtkWidget* window,
                WebKitWebView* view);

  std::string label() const override { return label_; }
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
  Result<> set_inner_size(PhysicalSize size) override;
  Result<double> scale_factor() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  bool has_global_position() const override;

  void subscribe(WindowEventHandler handler) override {
    on_main_thread_only();
    handlers_.push_back(std::move(handler));
  }
  WebView& webview() override {
    on_main_thread_only();
    return webview_;
  }

  // wkg_close.cpp: the page is asked before the window goes or the program quits.
  void ask_page_to_close(bool quitting);
  bool closing() const { return closing_ != Closing::Idle; }
  void page_let_go();
  void page_stayed();
  void forget_quit() {
    if (closing_ == Closing::Quit) closing_ = Closing::Idle;
  }
  // The native window has been destroyed: the subscribers hear it.
  void destroyed();
  // Destroys the native window without telling the subscribers (clean-up at exit).
  void release();

  GtkWindow* native() const { return window_; }
  WkgWebView& web() { return webview_; }

 private:
  // The window is there, asked on the main thread (checked in debug builds).
  Result<> alive(std::source_location call = std::source_location::current()) const;
  double scale() const;
  void emit(const WindowEvent& e);
  void on_configure();
  void on_state(GdkWindowState state);
  // Once, when first mapped: a frame the window manager added beyond the work
  // area makes the window smaller, so that all of it is on the screen.
  void fit_frame_to_work_area();

  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

  std::string label_;
  GtkWindow* window_;
  WkgWebView webview_;
  CloseHandler on_close_;
  std::optional<LogicalSize> min_size_;
  bool frame_fitted_ = false;
  std::vector<WindowEventHandler> handlers_;
  std::optional<PhysicalPosition> last_pos_;
  std::optional<PhysicalSize> last_size_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  bool suppress_events_ = false;
  enum class Closing { Idle, Window, Quit };
  Closing closing_ = Closing::Idle;
};

// What the work area of the monitor a new window opens on (the primary one)
// leaves, in logical pixels; nothing known: no size.
LogicalSize work_area_room();
void set_min_size(GtkWindow* window, LogicalSize min);

}  // namespace varno::platform::gtk
