// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken with GDBus. The
// desktop entry hint names the application, so the desktop attributes the
// notifications to it; clicks and buttons come back as ActionInvoked.
#include <gio/gio.h>

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_services.hpp"
#include "platform/linux/gtk_threads.hpp"
#include "platform/linux/notification_icons.hpp"

namespace varno::platform::gtk {
namespace {

// Serves as both the bus name to call and the interface name, which is why the calls below pass it
// twice.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// show and close block the calling thread on the bus. Answers from the server arrive later as
// signals, matched to a notification by the id that show returned, and are handed to the main loop
// before a handler runs. The first show or close also sets up the signals, through connection().
class DbusNotifications final : public Notifications {
 public:
  DbusNotifications(GtkLoop& loop, PlatformOptions options) : loop_(loop), options_(std::move(options)) {}
  // The subscriptions carry a bare pointer to this object, so they are dropped before its members
  // go. An id of 0 means that subscription was never made, and without a bus there are none to
  // drop.
  ~DbusNotifications() override {
    if (GDBusConnection* bus = bus_.get()) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus, subscription_);
      if (closed_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus, closed_subscription_);
      if (token_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus, token_subscription_);
    }
  }

  Result<uint32_t> show(const DesktopNotification& n) override {
    auto bus = connection();
    // Leaves before either builder is initialised, so there is nothing to clear on this path.
    if (!bus) return error_of(bus);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The click on the notification itself, then the buttons.
    g_variant_builder_add(&actions, "s", std::string(kDefaultNotificationAction).c_str());
    // The list is flat, an id followed by its label. One button with id "reply" and label "Reply"
    // gives four strings: the default action's id, the application name, "reply", "Reply".
    g_variant_builder_add(&actions, "s", options_.application_name.c_str());
    for (const auto& a : n.actions) {
      g_variant_builder_add(&actions, "s", a.id.c_str());
      g_variant_builder_add(&actions, "s", a.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The new string is floating and the builder takes it over, so nothing here is unreferenced by
    // hand.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.application_id.c_str()));
    if (n.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound->c_str()));
    // The fetch is waited for before Notify is sent, and mu_ is not held meanwhile. An image that
    // cannot be had only leaves the hint out; the notification still goes.
    if (n.icon_url) {
      if (GVariant* image = icons_.image_data(*n.icon_url)) g_variant_builder_add(&hints, "{sv}", "image-data", image);
    }
    GError* error = nullptr;
    // The 0 asks for a new notification rather than the replacing of an old one, and -1 leaves the
    // expiry to the server. Building the tuple uses up both builders, and the call takes the
    // floating tuple. A reply that is not "(u)" comes back as an error, so the unpacking below can
    // rely on its type.
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", options_.application_name.c_str(), 0u, options_.program_name.c_str(),
                      n.summary.c_str(), n.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return failed("Notify", error);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
  }

  // Success means only that the server accepted the call. The closed handlers are run by the
  // NotificationClosed signal, not from here.
  Result<> close(uint32_t id) override {
    auto bus = connection();
    if (!bus) return error_of(bus);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(*bus, kName, kPath, kName, "CloseNotification",
                                                  g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    if (reply == nullptr) return error_of(failed("CloseNotification", error));
    g_variant_unref(reply);
    return {};
  }

  // Replaces the earlier handler, unlike the add functions, which append. An empty one is allowed
  // and is skipped when a click arrives.
  void set_action_handler(NotificationActionHandler handler) override {
    on_main_thread_only();
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  void add_action_handler(NotificationActionHandler handler) override {
    on_main_thread_only();
    std::lock_guard lock(mu_);
    more_handlers_.push_back(std::move(handler));
  }

  void add_closed_handler(std::function<void(uint32_t)> handler) override {
    on_main_thread_only();
    std::lock_guard lock(mu_);
    closed_handlers_.push_back(std::move(handler));
  }

 private:
  // Takes ownership of the error, so the message is copied out before the error is freed.
  static Result<uint32_t> failed(const char* call, GError* error) {
    std::string why = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
    return fail(fmt::format("{} of the notification service: {}", call, why));
  }

  // The session bus, connected on first use (from any thread) and subscribed
  // to the server's action signal.
  Result<GDBusConnection*> connection() {
    // Held through the whole connect, so two threads making the first call cannot both subscribe
    // and have each click delivered twice. After a failure bus_ stays null and the next call tries
    // again. The pointer returned is borrowed from bus_.
    std::lock_guard lock(mu_);
    if (bus_) return bus_.get();
    GError* error = nullptr;
    bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus_) {
      std::string why = error != nullptr ? error->message : "no session bus";
      if (error != nullptr) g_error_free(error);
      return fail(fmt::format("no session bus: {}", why));
    }
    GDBusConnection* bus = bus_.get();
    // GDBus delivers signals in the main context that is the thread's default at this call. Making
    // all three subscriptions together keeps a token ahead of the click it belongs to.
    subscription_ = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "ActionInvoked", kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifications::on_action,
                                                       this, nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(bus, nullptr, kName, "NotificationClosed", kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              &DbusNotifications::on_closed, this, nullptr);
    token_subscription_ = g_dbus_connection_signal_subscribe(
        bus, nullptr, kName, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &DbusNotifications::on_activation_token, this, nullptr);
    return bus;
  }

  // The token the server sent for the click on `id` just before it, once.
  std::optional<std::string> take_activation_token(uint32_t id) {
    std::lock_guard lock(mu_);
    std::optional<std::string> token;
    if (token_ && token_->first == id) token = std::move(token_->second);
    // Cleared even when the id differs: with a token held for 7, a click on 8 gets none, and a
    // later click on 7 gets none either.
    token_.reset();
    return token;
  }

  // Delivered in order with ActionInvoked, which takes it along.
  static void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<DbusNotifications*>(self_ptr);
    // Unpacking with a format that does not fit the value is a programming error in GLib, so a
    // signal of another shape is dropped first. The string is borrowed from the parameters and
    // must be copied before returning.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    std::lock_guard lock(self->mu_);
    self->token_ = std::make_pair(id, std::string(token != nullptr ? token : ""));
  }

  static void on_action(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<DbusNotifications*>(self_ptr);
    guint32 id = 0;
    const gchar* action = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The token is taken now, not in the posted work, since another token could overwrite it
    // before the main loop gets there. The call locks mu_ itself, so it must not be held here.
    NotificationActivation activation{id, action != nullptr ? action : "", self->take_activation_token(id)};
    self->loop_.run_on_main([self, activation = std::move(activation)] {
      NotificationActionHandler handler;
      std::vector<NotificationActionHandler> more;
      {
        // The handlers are copied under the lock and called after it is released, so one may call
        // show or close, which lock mu_ again, without a deadlock.
        std::lock_guard lock(self->mu_);
        handler = self->handler_;
        more = self->more_handlers_;
      }
      if (handler) handler(activation);
      for (auto& h : more) h(activation);
    });
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<DbusNotifications*>(self_ptr);
    guint32 id = 0, reason = 0;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    // The reason is unpacked because the signature has it, but handlers are given only the id.
    g_variant_get(parameters, "(uu)", &id, &reason);
    self->loop_.run_on_main([self, id] {
      std::vector<std::function<void(uint32_t)>> handlers;
      {
        std::lock_guard lock(self->mu_);
        handlers = self->closed_handlers_;
      }
      for (auto& h : handlers) h(id);
    });
  }

  GtkLoop& loop_;
  PlatformOptions options_;
  // Guards the connection, the token and the handlers. It is not recursive.
  std::mutex mu_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  guint closed_subscription_ = 0;
  guint token_subscription_ = 0;
  std::optional<std::pair<uint32_t, std::string>> token_;  // the last ActivationToken
  NotificationActionHandler handler_;
  std::vector<NotificationActionHandler> more_handlers_;
  std::vector<std::function<void(uint32_t)>> closed_handlers_;
  NotificationIcons icons_;
};

}  // namespace

// Nothing touches the bus yet; a missing session bus first shows as an error from show or close.
std::unique_ptr<Notifications> make_notifications(GtkLoop& loop, const PlatformOptions& options) {
  return std::make_unique<DbusNotifications>(loop, options);
}

}  // namespace varno::platform::gtk
