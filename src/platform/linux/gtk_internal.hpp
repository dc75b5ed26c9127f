// What the files of the GTK 3 + WebKitGTK 4.1 backend share. One concept per
// file: the loop (gtk_loop), windows (gtk_window), web views (wkg_webview),
// schemes (wkg_scheme), navigation (wkg_navigation), permissions
// (wkg_permission), script messages (wkg_script_message), failed loads
// (wkg_load), the web context
// (wkg_context), proxies (gio_proxy), the user's programs (gio_opener),
// notifications (notifications), the platform object (gtk_platform),
// downloads (wkg_download), camera and microphone (wkg_media), the save and
// question dialogs (gtk_dialogs), the menu bar and find bar (gtk_menu), the
// status-area icon (sni_tray), the context menu (wkg_context_menu), page
// dialogs and printing (wkg_dialogs), languages and spelling (wkg_language),
// the colour scheme (gio_appearance), the program's identity (gtk_identity).
//
// Physical pixels: GTK works in logical (scale-independent) pixels; a window's
// physical geometry is its logical geometry times its scale factor, and a
// monitor's physical rectangle is its logical rectangle times its own scale.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/platform.hpp"

namespace varno::platform::gtk {

// ------------------------------------------------------------ loop

class GtkLoop final : public EventLoop {
 public:
  GtkLoop() : main_(std::this_thread::get_id()) {}
  ~GtkLoop() override;
  GtkLoop(const GtkLoop&) = delete;
  GtkLoop& operator=(const GtkLoop&) = delete;
  void post(Task task) override;
  bool request_exit(int32_t code) override;
  int32_t run(RunEventHandler on_event) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs `task` now on the main thread, else posts it.
  void run_on_main(Task task);
  // The system asked us to end (a signal): the exit sequence must not ask anything.
  void terminate();
  // The display connection is gone: the exit sequence runs at once (Exit,
  // status 1, nothing left to ask) and the process ends (gtk_display_loss.cpp).
  void display_lost();
  bool display_gone() const { return display_gone_; }
  // Runs `dialog` until answered, in a loop of its own, for a caller that must
  // not return before the answer (the engine's request of a page waiting in
  // its call). The program's end answers it GTK_RESPONSE_NONE: the main loop
  // cannot return while such a loop runs.
  gint run_dialog(GtkDialog* dialog);

 private:
  static gboolean drain(gpointer self);
  static gboolean ready(gpointer self);
  static gboolean quit(gpointer self);
  static gboolean on_signal(gpointer self);

  std::mutex mu_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  bool quit_scheduled_ = false;
  bool ended_ = false;
  std::optional<int32_t> exit_code_;
  ExitCause cause_ = ExitCause::Requested;
  RunEventHandler on_event_;
  std::thread::id main_;
  bool display_gone_ = false;
  std::vector<GtkDialog*> running_dialogs_;
};

// Calls display_lost() on `loop` when the compositor's connection hangs up,
// before the toolkit ends the process itself. The caller owns the source.
GSource* watch_display_loss(GtkLoop& loop);

// ------------------------------------------------------------ web view

class GtkPlatform;

class WkgWebView final : public WebView {
 public:
  WkgWebView(GtkPlatform& platform, const WindowSettings& settings, WebKitWebView* view);
  std::string label() const override { return label_; }
  std::string url() const override;
  Result<> navigate(const std::string& url) override;
  Result<> reload() override;
  void evaluate_script(const std::string& script) override;
  void set_permission_handler(PermissionHandler handler) override {
    permission_handler_ = std::move(handler);
  }
  void set_script_message_handler(ScriptMessageHandler handler) override {
    message_handler_ = std::move(handler);
  }
  void set_load_failure_handler(LoadFailureHandler handler) override {
    load_failure_handler_ = std::move(handler);
  }
  void set_page_left_handler(std::function<void()> handler) override { page_left_handler_ = std::move(handler); }
  void page_left() {
    if (page_left_handler_) page_left_handler_();
  }
  void set_page_loaded_handler(PageLoadedHandler handler) override { page_loaded_handler_ = std::move(handler); }
  void print() override;
  void set_download_handlers(ResponseHandler on_response, DownloadHandler on_download) override {
    response_handler_ = std::move(on_response);
    download_handler_ = std::move(on_download);
  }
  void set_service_pages(std::function<bool(const std::string&)> pages) override;
  double zoom_level() const override;
  Result<> set_zoom_level(double level) override;

  void detach() {
    // Downloads find their view's owner through the view: never a gone one.
    if (view_ != nullptr) g_object_set_data(G_OBJECT(view_), "varno-web", nullptr);
    view_ = nullptr;
  }
  WebKitWebView* native() const { return view_; }
  GtkPlatform& platform() { return platform_; }

  std::string label_;
  NavigationHandler navigation_handler_;
  std::function<void(const std::string&)> open_externally_;
  PermissionHandler permission_handler_;
  ScriptMessageHandler message_handler_;
  LoadFailureHandler load_failure_handler_;
  std::function<void()> page_left_handler_;
  PageLoadedHandler page_loaded_handler_;
  bool load_failed_ = false;  // the main load under way has failed (wkg_load.cpp)
  ResponseHandler response_handler_;
  DownloadHandler download_handler_;
  std::function<bool(const std::string&)> service_pages_;

 private:
  GtkPlatform& platform_;
  WebKitWebView* view_;
};

// Makes the web view of a window: page scripts, message channels, the first
// load started before the window is mapped.
WebKitWebView* make_web_view(WebKitWebContext* context, const WindowSettings& settings);

// Signal wiring, one concept each; `web` outlives the native view's signals.
void connect_navigation(WebKitWebView* view, WkgWebView& web);
void connect_permissions(WebKitWebView* view, WkgWebView& web);
void connect_load_failures(WebKitWebView* view, WkgWebView& web);
void connect_script_messages(WebKitWebView* view, const std::vector<std::string>& channels,
                             WkgWebView& web);
// wkg_download.cpp: which responses become downloads, per view; the
// downloads themselves, once per context.
void connect_downloads(WebKitWebView* view, WkgWebView& web);
void connect_download_starts(WebKitWebContext* context);
// wkg_media.cpp: capture devices as the build allows them.
void configure_media(WebKitWebView* view);
// The context menu through the portable table (wkg_context_menu.cpp).
void connect_context_menu(WebKitWebView* view, WkgWebView& web);
// Closing asks the page first (wkg_close.cpp); the dialogs tell it when the
// user keeps the page.
class GtkWindowImpl;
void connect_close(WebKitWebView* view, GtkWindowImpl& window);
void disconnect_close(WebKitWebView* view);
void page_stays(WebKitWebView* view);
// The user chose to leave at the leave-page question.
void page_leaves(WebKitWebView* view);
// Back and forward from the keyboard and the mouse (wkg_history.cpp).
void connect_history(WebKitWebView* view, WkgWebView& web);
// Page dialogs and printing as the program's own (wkg_dialogs.cpp).
void connect_dialogs(WebKitWebView* view, WkgWebView& web);
// The system's print dialog for the page, under our title; returns at once and
// prints the page if the user says so.
void show_print_dialog(WebKitWebView* view, UiLanguage language);

// ------------------------------------------------------------ window

class GtkWindowImpl final : public Window {
 public:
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

  void subscribe(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }
  WebView& webview() override { return webview_; }

  // Signal plumbing (gtk_window.cpp).
  void emit(const WindowEvent& e);
  void on_configure();
  void on_state(GdkWindowState state);
  // Once, when first mapped: a frame the window manager added beyond the work
  // area makes the window smaller, so that all of it is on the screen.
  void fit_frame_to_work_area();
  bool on_delete();  // true: the close was kept back
  // wkg_close.cpp: the page is asked before the window goes or the program quits.
  void ask_page_to_close(bool quitting);
  bool closing() const { return closing_ != Closing::Idle; }
  void page_let_go();
  void page_stayed();
  void forget_quit() {
    if (closing_ == Closing::Quit) closing_ = Closing::Idle;
  }
  void destroyed();
  // Destroys the native window without telling the subscribers (clean-up at exit).
  void release();

  GtkWindow* native() const { return window_; }
  WkgWebView& web() { return webview_; }

 private:
  Result<> alive() const;
  double scale() const;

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

std::vector<Monitor> list_monitors();
// What the work area of the monitor a new window opens on (the primary one)
// leaves, in logical pixels; nothing known: no size.
LogicalSize work_area_room();
void set_min_size(GtkWindow* window, LogicalSize min);

// The window paints `frame` under its web view, made transparent, until the view
// leaves the start pages (gtk_first_frame.cpp).
void install_first_frame(GtkWidget* window, WebKitWebView* view, const FirstFrame& frame);

// ------------------------------------------------------------ the platform

// wkg_sandbox.cpp: whether the engine's sandbox can start here, asked of its
// tool by a run started at construction, so that it overlaps the toolkit's
// start; passed() waits for that run once.
class SandboxProbe {
 public:
  SandboxProbe();
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;
  bool passed();

 private:
  pid_t pid_ = -1;
  bool passed_ = false;
};
// Before the context spawns any process: the web processes confined where the
// probe passed, else a note on standard error.
void confine_web_processes(WebKitWebContext* context, SandboxProbe& probe);

// The web context: confined web processes, the user's data and caches where
// the options say, the desktop's languages (wkg_context.cpp).
WebKitWebContext* make_web_context(const PlatformOptions& options, SandboxProbe& sandbox);

// Registers `name` on `context` (wkg_scheme.cpp); answers go through `loop`.
Result<> register_scheme(WebKitWebContext* context, GtkLoop& loop, const std::string& name,
                         SchemeOptions options, SchemeHandler handler);
// The requests a page holds open on purpose, released when its view goes.
void release_held_requests(WebKitWebView* view);
// Keeps something of the view's page until the page goes (`release`), at most
// `at_most` per page: beyond that the oldest is ended (`end`). Main thread.
void hold_for_page(WebKitWebView* view, std::function<void()> release, std::function<void()> end, size_t at_most);

std::unique_ptr<ProxyResolver> make_proxy_resolver();  // gio_proxy.cpp
std::unique_ptr<Opener> make_opener();                 // gio_opener.cpp
// notifications.cpp: the freedesktop notification service on the session bus.
std::unique_ptr<Notifications> make_notifications(GtkLoop& loop, const PlatformOptions& options);
// gtk_dialogs.cpp: GTK's native file chooser and a message dialog.
std::unique_ptr<Dialogs> make_dialogs(GtkPlatform& platform);
// wkg_language.cpp: the desktop's languages read into the options, the message
// catalogues switched to the UI language (before the toolkit starts), and
// spell checking in that language on the context.
void prepare_language(PlatformOptions& options);
// Spell checking of the context's views, switched on when it is first needed.
class Spelling {
 public:
  Spelling(WebKitWebContext* context, const PlatformOptions& options);
  ~Spelling();
  Spelling(const Spelling&) = delete;
  Spelling& operator=(const Spelling&) = delete;
  // Follows `view` until the dictionaries are loaded.
  void watch(WebKitWebView* view);

  struct State;

 private:
  std::shared_ptr<State> state_;
};
// gio_appearance.cpp: the desktop's colour scheme followed while it lives.
std::shared_ptr<void> watch_color_scheme();

class GtkMenus;

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(const PlatformOptions& options);
  ~GtkPlatform() override {
    release_all();
    if (display_watch_ != nullptr) {
      g_source_destroy(display_watch_);
      g_source_unref(display_watch_);
    }
  }

  EventLoop& loop() override { return loop_; }
  GtkLoop& gtk_loop() { return loop_; }
  bool failed() const { return failed_; }

  Result<> register_scheme(const std::string& name, SchemeOptions options,
                           SchemeHandler handler) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void release_all() override;
  ProxyResolver& proxies() override { return *proxies_; }
  Opener& opener() override { return *opener_; }
  Notifications& notifications() override { return *notifications_; }
  Dialogs& dialogs() override { return *dialogs_; }
  Menus& menus() override;

  void forget(GtkWindowImpl* w);
  // Ctrl+Q and the quit items: every page is asked first (wkg_close.cpp).
  void quit_asking_pages();
  void page_let_go_for_quit();
  void quit_cancelled();
  // The native window of the window labelled `label`, or null.
  GtkWindow* native_window(const std::string& label) const;
  const PlatformOptions& options() const { return options_; }

 private:
  PlatformOptions options_;
  SandboxProbe sandbox_;  // first: it runs while the toolkit starts
  GtkLoop loop_;
  WebKitWebContext* context_ = nullptr;
  std::set<std::string> schemes_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::unique_ptr<ProxyResolver> proxies_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<Dialogs> dialogs_;
  std::shared_ptr<GtkMenus> menus_;  // gtk_menu.cpp; shared: its type is complete only there
  bool views_made_ = false;
  bool failed_ = false;
  bool quit_pending_ = false;
  std::shared_ptr<void> appearance_;
  std::unique_ptr<Spelling> spelling_;
  GSource* display_watch_ = nullptr;
};

}  // namespace varno::platform::gtk
