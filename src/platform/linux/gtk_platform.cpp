// The Linux backend of the seam: GTK 3 windows, WebKitGTK 4.1 web views and the
// GLib main loop. Built as a module of its own and loaded only once the
// single-instance decision has been taken, so that a second launch never pays
// for loading the toolkit.
//
// Physical pixels: GTK works in logical (scale-independent) pixels; a window's
// physical geometry is its logical geometry times its scale factor, and a
// monitor's physical rectangle is its logical rectangle times its own scale.
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/gtk_module.hpp"
#include "platform/locale.hpp"

namespace varno::platform::gtk {
namespace {

// ------------------------------------------------------------ event loop

class GtkLoop final : public EventLoop {
 public:
  GtkLoop() : main_(std::this_thread::get_id()) {}

  void post(Task task) override {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      wake = !scheduled_;
      scheduled_ = true;
    }
    // One source drains the whole queue, which keeps posting order exact.
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
  }

  bool request_exit(int32_t code) override {
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      if (!exit_code_) exit_code_ = code;
      if (quit_scheduled_) return true;
      quit_scheduled_ = true;
    }
    g_idle_add_full(G_PRIORITY_HIGH, &GtkLoop::quit, this, nullptr);
    return true;
  }

  int32_t run(RunEventHandler on_event) override {
    on_event_ = std::move(on_event);
    // The system's terminate requests: a session ending (SIGTERM, SIGHUP) or an
    // interrupt from a terminal. They end the loop like a quit, so the exit
    // sequence runs and nothing the user expects saved is lost.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
      g_unix_signal_add(sig, &GtkLoop::on_signal, this);
    }
    g_idle_add_full(G_PRIORITY_HIGH, &GtkLoop::ready, this, nullptr);
    gtk_main();
    int32_t code = 0;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      code = exit_code_.value_or(0);
    }
    on_event_(RunEvent{RunEventKind::Exit, code, false});
    return code;
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    for (;;) {
      Task t;
      {
        std::lock_guard lock(self->mu_);
        if (self->tasks_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        t = std::move(self->tasks_.front());
        self->tasks_.pop_front();
      }
      t();
    }
  }

  static gboolean ready(gpointer self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    self->on_event_(RunEvent{RunEventKind::Ready, std::nullopt, false});
    return G_SOURCE_REMOVE;
  }

  static gboolean quit(gpointer self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    std::optional<int32_t> code;
    {
      std::lock_guard lock(self->mu_);
      code = self->exit_code_;
    }
    self->on_event_(RunEvent{RunEventKind::ExitRequested, code, false});
    // Tasks already posted still run: they were asked for before the exit.
    drain(self);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer self_ptr) {
    static_cast<GtkLoop*>(self_ptr)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  std::mutex mu_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  bool quit_scheduled_ = false;
  bool ended_ = false;
  std::optional<int32_t> exit_code_;
  RunEventHandler on_event_;
  std::thread::id main_;
};

// ------------------------------------------------------------ web view

class GtkPlatform;

class GtkWebViewImpl final : public WebView {
 public:
  GtkWebViewImpl(std::string label, WebKitWebView* view) : label_(std::move(label)), view_(view) {}

  std::string label() const override { return label_; }
  std::string url() const override {
    if (view_ == nullptr) return {};
    const char* u = webkit_web_view_get_uri(view_);
    return u == nullptr ? std::string{} : std::string{u};
  }
  Result<> navigate(const std::string& url) override {
    if (view_ == nullptr) return fail("the web view is gone");
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  }
  Result<> reload() override {
    if (view_ == nullptr) return fail("the web view is gone");
    webkit_web_view_reload(view_);
    return {};
  }
  void evaluate_script(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void set_permission_handler(PermissionHandler handler) override {
    permission_handler_ = std::move(handler);
  }
  void set_script_message_handler(ScriptMessageHandler handler) override {
    message_handler_ = std::move(handler);
  }

  void detach() { view_ = nullptr; }

  std::string label_;
  WebKitWebView* view_;
  NavigationHandler navigation_handler_;
  PermissionHandler permission_handler_;
  ScriptMessageHandler message_handler_;
};

// ------------------------------------------------------------ window

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(const WindowSettings& settings, GtkWidget* window, WebKitWebView* view)
      : label_(settings.label), window_(GTK_WINDOW(window)),
        webview_(settings.label, view) {
    webview_.navigation_handler_ = settings.on_navigation;
  }

  std::string label() const override { return label_; }

  Result<> show() override {
    if (auto r = alive(); !r) return r;
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }
  Result<> hide() override {
    if (auto r = alive(); !r) return r;
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Result<> set_focus() override {
    if (auto r = alive(); !r) return r;
    guint32 stamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A real server time lets the window manager's focus-stealing rules give
    // us the focus even when another application is active.
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
#endif
    gtk_window_present_with_time(window_, stamp);
    return {};
  }
  Result<> minimize() override {
    if (auto r = alive(); !r) return r;
    gtk_window_iconify(window_);
    return {};
  }
  Result<> unminimize() override {
    if (auto r = alive(); !r) return r;
    gtk_window_deiconify(window_);
    return {};
  }
  Result<> maximize() override {
    if (auto r = alive(); !r) return r;
    gtk_window_maximize(window_);
    return {};
  }
  Result<> unmaximize() override {
    if (auto r = alive(); !r) return r;
    gtk_window_unmaximize(window_);
    return {};
  }
  Result<> set_fullscreen(bool on) override {
    if (auto r = alive(); !r) return r;
    if (on) gtk_window_fullscreen(window_);
    else gtk_window_unfullscreen(window_);
    return {};
  }
  Result<> set_decorations(bool on) override {
    if (auto r = alive(); !r) return r;
    gtk_window_set_decorated(window_, on ? TRUE : FALSE);
    return {};
  }
  Result<> set_title(const std::string& title) override {
    if (auto r = alive(); !r) return r;
    gtk_window_set_title(window_, title.c_str());
    return {};
  }
  Result<> center() override;
  Result<> close() override {
    if (auto r = alive(); !r) return r;
    gtk_window_close(window_);
    return {};
  }

  Result<bool> is_visible() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE;
  }
  Result<bool> is_minimized() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Result<bool> is_maximized() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return gtk_window_is_maximized(window_) == TRUE;
  }
  Result<bool> is_fullscreen() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  Result<bool> is_decorated() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return gtk_window_get_decorated(window_) == TRUE;
  }
  Result<bool> is_resizable() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return gtk_window_get_resizable(window_) == TRUE;
  }

  Result<PhysicalPosition> outer_position() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    const double s = scale();
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    int x = 0, y = 0;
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
  Result<> set_outer_position(PhysicalPosition p) override {
    if (auto r = alive(); !r) return r;
    const double s = scale();
    gtk_window_move(window_, static_cast<gint>(std::lround(p.x / s)),
                    static_cast<gint>(std::lround(p.y / s)));
    return {};
  }
  Result<PhysicalSize> inner_size() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    const double s = scale();
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{static_cast<uint32_t>(std::lround(std::max(w, 0) * s)),
                        static_cast<uint32_t>(std::lround(std::max(h, 0) * s))};
  }
  Result<> set_inner_size(PhysicalSize size) override {
    if (auto r = alive(); !r) return r;
    const double s = scale();
    const auto w = static_cast<gint>(std::lround(size.width / s));
    const auto h = static_cast<gint>(std::lround(size.height / s));
    if (w <= 0 || h <= 0) return fail("window size must be above zero");
    gtk_window_resize(window_, w, h);
    return {};
  }
  Result<double> scale_factor() const override {
    if (auto r = alive(); !r) return std::unexpected(r.error());
    return scale();
  }
  Result<std::vector<Monitor>> available_monitors() const override;

  void subscribe(WindowEventHandler handler) override { handlers_.push_back(std::move(handler)); }
  WebView& webview() override { return webview_; }

  // Signal plumbing.
  void emit(const WindowEvent& e) {
    if (suppress_events_) return;
    // Handlers may subscribe others; iterate over a snapshot.
    auto handlers = handlers_;
    for (auto& h : handlers) h(e);
  }
  void on_configure() {
    auto pos = outer_position();
    auto size = inner_size();
    if (pos && (!last_pos_ || *last_pos_ != *pos)) {
      last_pos_ = *pos;
      emit({WindowEventKind::Moved, *pos, {}});
    }
    if (size && (!last_size_ || *last_size_ != *size)) {
      last_size_ = *size;
      emit({WindowEventKind::Resized, {}, *size});
    }
  }
  void destroyed() {
    if (window_ == nullptr) return;
    window_ = nullptr;
    webview_.detach();
    emit({WindowEventKind::Destroyed, {}, {}});
  }
  // Destroys the native window without telling the subscribers (clean-up at exit).
  void release() {
    suppress_events_ = true;
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    webview_.detach();
  }

  GtkWindow* native() const { return window_; }
  GtkWebViewImpl& web() { return webview_; }
  GdkWindowState state_ = static_cast<GdkWindowState>(0);

 private:
  Result<> alive() const {
    if (window_ == nullptr) return fail("the window is gone");
    return {};
  }
  double scale() const {
    return window_ == nullptr ? 1.0 : gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  }

  std::string label_;
  GtkWindow* window_;
  GtkWebViewImpl webview_;
  std::vector<WindowEventHandler> handlers_;
  std::optional<PhysicalPosition> last_pos_;
  std::optional<PhysicalSize> last_size_;
  bool suppress_events_ = false;
};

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
    mon.name = model != nullptr ? model : ("monitor-" + std::to_string(i));
    mon.position = {g.x * s, g.y * s};
    mon.size = {static_cast<uint32_t>(g.width * s), static_cast<uint32_t>(g.height * s)};
    mon.scale_factor = s;
    mon.primary = (m == primary) || (primary == nullptr && i == 0);
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    mon.work_area = {{wa.x * s, wa.y * s},
                     {static_cast<uint32_t>(wa.width * s), static_cast<uint32_t>(wa.height * s)}};
    out.push_back(std::move(mon));
  }
  return out;
}

Result<std::vector<Monitor>> GtkWindowImpl::available_monitors() const {
  if (auto r = alive(); !r) return std::unexpected(r.error());
  return list_monitors();
}

Result<> GtkWindowImpl::center() {
  if (auto r = alive(); !r) return r;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display == nullptr ? nullptr : gdk_display_get_primary_monitor(display);
  if (m == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
    m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  gtk_window_move(window_, g.x + (g.width - w) / 2, g.y + (g.height - h) / 2);
  return {};
}

// ------------------------------------------------------------ the platform

struct SchemeEntry {
  SchemeHandler handler;
};

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(const PlatformOptions& options) : options_(options) {
    g_set_prgname(options.program_name.c_str());
    g_set_application_name("VARNO");
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
      failed_ = true;
      return;
    }
    if (options.default_icon_rgba.size() == 32u * 32u * 4u) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(options.default_icon_rgba.data(),
                                                 GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                 nullptr, nullptr);
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
    make_context();
  }

  ~GtkPlatform() override { release_all(); }

  EventLoop& loop() override { return loop_; }
  bool failed() const { return failed_; }

  Result<> register_scheme(const std::string& name, SchemeOptions options,
                           SchemeHandler handler) override {
    if (views_made_) return fail("schemes must be registered before the first window");
    if (schemes_.contains(name)) return fail("scheme `" + name + "` is already registered");
    auto* entry = new SchemeEntry{std::move(handler)};
    schemes_.insert(name);
    webkit_web_context_register_uri_scheme(context_, name.c_str(), &GtkPlatform::on_scheme, entry,
                                           [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    if (options.secure) webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
    if (options.cors_enabled)
      webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
    return {};
  }

  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;

  void release_all() override {
    // Destroying a window re-enters forget(); take the list out of its reach first.
    auto all = std::move(windows_);
    windows_.clear();
    for (auto& [_, w] : all) w->release();
  }

  void forget(GtkWindowImpl* w) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->second.get() == w) {
        auto keep = it->second;  // alive until the Destroyed handlers have run
        windows_.erase(it);
        keep->destroyed();
        return;
      }
    }
  }

 private:
  void make_context() {
    // The service's session must outlive the process: cookies, storage and
    // caches live in the user's data and cache directories under the identifier.
    const char* data = g_get_user_data_dir();
    const char* cache = g_get_user_cache_dir();
    const std::string data_dir = std::string(data) + "/" + options_.application_id;
    const std::string cache_dir = std::string(cache) + "/" + options_.application_id;
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
        nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(context_);
    const std::string cookie_file = data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    const auto langs = web_view_languages([](const char* n) { return std::getenv(n); });
    std::vector<const char*> list;
    for (const auto& l : langs) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_, list.data());
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer entry_ptr);

  PlatformOptions options_;
  GtkLoop loop_;
  WebKitWebContext* context_ = nullptr;
  std::set<std::string> schemes_;  // WebKit owns each handler entry
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  bool views_made_ = false;
  bool failed_ = false;
};

// Hands a finished answer back to WebKit on the main thread.
struct PendingAnswer {
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

gboolean finish_answer(gpointer p) {
  auto* a = static_cast<PendingAnswer*>(p);
  auto* bytes = g_bytes_new(a->response.body.data(), a->response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(a->response.body.size()));
  webkit_uri_scheme_response_set_status(resp, a->response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a->response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(a->request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(a->request);
  delete a;
  return G_SOURCE_REMOVE;
}

void GtkPlatform::on_scheme(WebKitURISchemeRequest* request, gpointer entry_ptr) {
  auto* entry = static_cast<SchemeEntry*>(entry_ptr);
  SchemeRequest req;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) req.url = uri;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value))
      req.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[8192];
    for (;;) {
      const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    g_object_unref(body);
  }
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request)) {
    if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "varno-label")))
      req.webview_label = label;
  }
  // The answer may come from any thread, once. A request whose last responder
  // goes away unanswered gets a 500 rather than leaving the page waiting.
  struct Pending {
    explicit Pending(WebKitURISchemeRequest* r)
        : request(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))) {}
    ~Pending() {
      if (!done.exchange(true)) {
        SchemeResponse lost;
        lost.status = 500;
        lost.headers = {{"Content-Type", "text/plain"}};
        lost.body = "the request was never answered";
        g_main_context_invoke(nullptr, finish_answer, new PendingAnswer{request, std::move(lost)});
      }
    }
    void answer(SchemeResponse response) {
      if (done.exchange(true)) return;
      g_main_context_invoke(nullptr, finish_answer, new PendingAnswer{request, std::move(response)});
    }
    WebKitURISchemeRequest* request;
    std::atomic<bool> done{false};
  };
  auto pending = std::make_shared<Pending>(request);
  Responder respond = [pending](SchemeResponse response) { pending->answer(std::move(response)); };
  entry->handler(std::move(req), std::move(respond));
}

// ------------------------------------------------------------ web view signals

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool allow = true;
  if (self->web().navigation_handler_)
    allow = self->web().navigation_handler_(NavigationRequest{uri ? uri : "", new_window});
  // The application has one window: new windows are never opened here.
  if (!allow || new_window) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (self->web().navigation_handler_)
    (void)self->web().navigation_handler_(NavigationRequest{uri ? uri : "", true});
  return nullptr;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  if (!self->web().permission_handler_) return FALSE;
  PermissionRequest req;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) req.kind = PermissionKind::Geolocation;
  else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) req.kind = PermissionKind::Notifications;
  else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) req.kind = PermissionKind::UserMedia;
  if (const char* uri = webkit_web_view_get_uri(view)) req.origin = uri;
  switch (self->web().permission_handler_(req)) {
    case PermissionDecision::Allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionDecision::Deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionDecision::Default:
      return FALSE;
  }
  return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                       gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  if (!self->web().message_handler_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::string body = text ? text : "";
  g_free(text);
  self->web().message_handler_(std::move(body), self->web().url());
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
  static_cast<GtkWindowImpl*>(self_ptr)->on_configure();
  return FALSE;
}

gboolean on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
  static_cast<GtkWindowImpl*>(self_ptr)->state_ = event->new_window_state;
  return FALSE;
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkWindowImpl*>(self_ptr);
  self->emit({WindowEventKind::CloseRequested, {}, {}});
  // A close is never vetoed: the window goes, and with the last one the app.
  gtk_widget_destroy(widget);
  return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  static_cast<GtkWindowImpl*>(self_ptr)->emit({WindowEventKind::Focused, {}, {}});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  static_cast<GtkWindowImpl*>(self_ptr)->emit({WindowEventKind::Unfocused, {}, {}});
  return FALSE;
}

struct DestroyLink {
  GtkPlatform* platform;
  GtkWindowImpl* window;
};

void on_destroy(GtkWidget*, gpointer link_ptr) {
  auto* link = static_cast<DestroyLink*>(link_ptr);
  link->platform->forget(link->window);
}

Result<std::shared_ptr<Window>> GtkPlatform::create_window(const WindowSettings& settings) {
  if (windows_.contains(settings.label))
    return fail("a window with label `" + settings.label + "` already exists");
  views_made_ = true;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const auto& source : settings.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler(ucm, "ipc");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  g_object_set_data_full(G_OBJECT(view), "varno-label", g_strdup(settings.label.c_str()), g_free);
  // Start the page (and with it the web process) before the window is mapped.
  if (!settings.url.empty()) webkit_web_view_load_uri(view, settings.url.c_str());

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<gint>(std::lround(settings.inner_size.width)),
                              static_cast<gint>(std::lround(settings.inner_size.height)));
  gtk_window_set_resizable(GTK_WINDOW(win), settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(win), settings.decorations ? TRUE : FALSE);
  if (settings.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(std::lround(settings.min_inner_size->width));
    hints.min_height = static_cast<gint>(std::lround(settings.min_inner_size->height));
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  auto impl = std::make_shared<GtkWindowImpl>(settings, win, view);
  GtkWindowImpl* raw = impl.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), raw);
  g_signal_connect(webkit_web_view_get_user_content_manager(view), "script-message-received::ipc",
                   G_CALLBACK(on_script_message), raw);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure_event), raw);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_state_event), raw);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), raw);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), new DestroyLink{this, raw},
                        [](gpointer p, GClosure*) { delete static_cast<DestroyLink*>(p); },
                        static_cast<GConnectFlags>(0));
  windows_[settings.label] = impl;
  if (settings.center) (void)impl->center();
  return std::shared_ptr<Window>(impl);
}

}  // namespace

Result<std::unique_ptr<Platform>> create(const PlatformOptions& options) {
  // Under software rendering (no GPU render node, as on virtual machines and
  // under Xvfb) the DMA-BUF renderer only loads a software rasteriser into the
  // host before the first view can exist, and the web process grows by half.
  // With a GPU it is what gives smooth scrolling, so it stays on there. The
  // user's own choice, set in the environment, always wins.
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr) {
    bool gpu = false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().filename().string().starts_with("renderD")) {
        gpu = true;
        break;
      }
    }
    if (!gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  auto platform = std::make_unique<GtkPlatform>(options);
  if (platform->failed()) return fail("cannot open the display");
  return std::unique_ptr<Platform>(std::move(platform));
}

}  // namespace varno::platform::gtk

extern "C" __attribute__((visibility("default"))) varno::platform::Platform*
varno_gtk_platform_create(const varno::platform::PlatformOptions* options, std::string* error) {
  auto made = varno::platform::gtk::create(*options);
  if (!made) {
    *error = made.error().text;
    return nullptr;
  }
  return made->release();
}
