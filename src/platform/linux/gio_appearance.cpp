// The desktop's light or dark preference, followed while the program runs: the
// settings portal's appearance color-scheme over the session bus where the
// desktop has the portal, else the theme's dark variant. The outcome goes to
// the toolkit's dark-theme preference, from which native menus and dialogs take
// their colours and the web engine the pages' prefers-color-scheme.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <utility>

#include "platform/api/color_scheme.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_services.hpp"

namespace varno::platform::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// A running portal answers in a millisecond or two: the first page is then
// drawn in the right scheme. One that is slow (its back ends still starting)
// or not started yet must not hold the window back; its answer is taken later.
constexpr int kFirstReadTimeoutMs = 250;
constexpr int kLaterReadTimeoutMs = 30000;

class Appearance {
 public:
  Appearance() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    char* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const char* forced = g_getenv("GTK_THEME");
    // The desktop's own choice, before ours: what "no preference" goes back to.
    desktop_dark_ = prefer_dark != FALSE || theme_is_dark(theme != nullptr ? theme : "", forced != nullptr ? forced : "");
    g_free(theme);
    // Connecting to the session bus takes tens of milliseconds, which the
    // window's start must not wait for: the connection and the first read are
    // made on a worker thread while the toolkit goes on, and their answer is
    // taken on the main thread as soon as the loop runs, before the first page
    // is drawn. The first frame and the pages follow it whenever it comes.
    cancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    GTask* task = g_task_new(nullptr, cancellable_.get(), &Appearance::on_first_read, this);
    g_task_run_in_thread(task, &Appearance::first_read);
    g_object_unref(task);
  }

  ~Appearance() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    cancellable_.reset();
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }
  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

 private:
  // The portal's value comes wrapped in one variant, or two (Read's older form).
  static std::optional<std::uint32_t> value_of(GVariant* v) {
    GVariant* held = g_variant_ref(v);
    while (g_variant_is_of_type(held, G_VARIANT_TYPE_VARIANT)) {
      GVariant* inner = g_variant_get_variant(held);
      g_variant_unref(held);
      held = inner;
    }
    std::optional<std::uint32_t> out;
    if (g_variant_is_of_type(held, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(held);
    g_variant_unref(held);
    return out;
  }

  struct FirstRead {
    GObjectPtr<GDBusConnection> bus;
    GVariant* reply = nullptr;  // null: no portal running yet (or none at all)
    ~FirstRead() {
      if (reply != nullptr) g_variant_unref(reply);
    }
  };

  // Worker thread: GDBus only, nothing of the toolkit.
  static void first_read(GTask* task, gpointer, gpointer, GCancellable* cancellable) {
    auto* read = new FirstRead;
    read->bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr));
    if (read->bus)
      read->reply = g_dbus_connection_call_sync(read->bus.get(), kPortal, kPath, kSettings, "Read",
                                                g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kFirstReadTimeoutMs, cancellable,
                                                nullptr);
    g_task_return_pointer(task, read, [](gpointer r) { delete static_cast<FirstRead*>(r); });
  }

  static void on_first_read(GObject*, GAsyncResult* result, gpointer self_ptr) {
    // Null when the watcher went first (cancelled): nothing of it may be touched.
    std::unique_ptr<FirstRead> read(static_cast<FirstRead*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    if (!read || !read->bus) return;
    auto* self = static_cast<Appearance*>(self_ptr);
    self->bus_ = std::move(read->bus);
    self->subscription_ = g_dbus_connection_signal_subscribe(self->bus_.get(), kPortal, kSettings, "SettingChanged", kPath,
                                                             kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                             &Appearance::on_changed, self, nullptr);
    if (read->reply != nullptr) {
      self->take(read->reply);
      return;
    }
    // A portal not started yet (or slow) is asked again, and may be started.
    g_dbus_connection_call(self->bus_.get(), kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kLaterReadTimeoutMs, self->cancellable_.get(),
                           &Appearance::on_read, self);
  }

  void take(GVariant* reply) {
    GVariant* value = g_variant_get_child_value(reply, 0);
    if (auto v = value_of(value)) apply(color_scheme_from_portal(*v));
    g_variant_unref(value);
  }

  void apply(std::optional<ColorScheme> portal) {
    const bool dark = effective_color_scheme(portal, desktop_dark_) == ColorScheme::Dark;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) return;  // no portal (or we are gone): the theme decides
    static_cast<Appearance*>(self_ptr)->take(reply);
    g_variant_unref(reply);
  }

  static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                         gpointer self_ptr) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
      auto* self = static_cast<Appearance*>(self_ptr);
      // A value that says nothing we know is "no preference".
      const auto v = value_of(value);
      self->apply(v ? color_scheme_from_portal(*v) : std::nullopt);
    }
    g_variant_unref(value);
  }

  bool desktop_dark_ = false;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  GObjectPtr<GCancellable> cancellable_;
};

}  // namespace

std::shared_ptr<void> watch_color_scheme() { return std::make_shared<Appearance>(); }

}  // namespace varno::platform::gtk
