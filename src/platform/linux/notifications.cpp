// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), spoken with GDBus. The
// desktop entry hint names the application, so the desktop attributes the
// notifications to it; clicks and buttons come back as ActionInvoked.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/linux/gtk_internal.hpp"

namespace varno::platform::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

class DbusNotifications final : public Notifications {
 public:
  DbusNotifications(GtkLoop& loop, PlatformOptions options) : loop_(loop), options_(std::move(options)) {}
  ~DbusNotifications() override {
    for (auto& [_, p] : images_)
      if (p != nullptr) g_object_unref(p);
    if (bus_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      if (token_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, token_subscription_);
      g_object_unref(bus_);
    }
  }

  Result<uint32_t> show(const DesktopNotification& n) override {
    auto bus = connection();
    if (!bus) return error_of(bus);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The click on the notification itself, then the buttons.
    g_variant_builder_add(&actions, "s", std::string(kDefaultNotificationAction).c_str());
    g_variant_builder_add(&actions, "s", options_.application_name.c_str());
    for (const auto& a : n.actions) {
      g_variant_builder_add(&actions, "s", a.id.c_str());
      g_variant_builder_add(&actions, "s", a.label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(options_.application_id.c_str()));
    if (n.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound->c_str()));
    if (n.icon_url) {
      if (GVariant* image = image_data(*n.icon_url)) g_variant_builder_add(&hints, "{sv}", "image-data", image);
    }
    GError* error = nullptr;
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

  void set_action_handler(std::function<void(uint32_t, std::string)> handler) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

  void add_action_handler(std::function<void(uint32_t, std::string)> handler) override {
    std::lock_guard lock(mu_);
    more_handlers_.push_back(std::move(handler));
  }

 private:
  // The image at `url` as the hint's (iiibiiay), fetched once per address.
  GVariant* image_data(const std::string& url) {
    // One fetch at a time, so two notifications with one image fetch it once.
    std::lock_guard fetching(fetch_mu_);
    GdkPixbuf* pixbuf = nullptr;
    {
      std::lock_guard lock(mu_);
      if (auto it = images_.find(url); it != images_.end()) {
        if (it->second == nullptr) return nullptr;
        pixbuf = static_cast<GdkPixbuf*>(g_object_ref(it->second));
      }
    }
    if (pixbuf == nullptr) {
      pixbuf = fetch_image(url);
      std::lock_guard lock(mu_);
      if (!images_.contains(url)) images_[url] = pixbuf != nullptr ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr;
      if (pixbuf == nullptr) return nullptr;
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const gsize size = static_cast<gsize>(stride) * static_cast<gsize>(h);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(pixbuf), size, 1);
    GVariant* v = g_variant_new("(iiibii@ay)", w, h, stride, alpha, 8, channels, bytes);
    g_object_unref(pixbuf);
    return v;
  }

  // A small image of the service's, at most 4 MiB and 512 pixels a side.
  static GdkPixbuf* fetch_image(const std::string& url) {
    SoupSession* session = soup_session_new_with_options("timeout", 5, nullptr);
    SoupMessage* message = soup_message_new("GET", url.c_str());
    GdkPixbuf* out = nullptr;
    if (message != nullptr) {
      GError* error = nullptr;
      GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
      if (body != nullptr && soup_message_get_status(message) == SOUP_STATUS_OK &&
          g_bytes_get_size(body) <= (4u << 20)) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gsize len = 0;
        const auto* data = static_cast<const guchar*>(g_bytes_get_data(body, &len));
        if (gdk_pixbuf_loader_write(loader, data, len, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
          if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) {
            const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
            const double k = std::min(1.0, 512.0 / std::max(w, h));
            out = k < 1.0 ? gdk_pixbuf_scale_simple(p, std::max(1, static_cast<int>(w * k)),
                                                    std::max(1, static_cast<int>(h * k)), GDK_INTERP_BILINEAR)
                          : static_cast<GdkPixbuf*>(g_object_ref(p));
          }
        } else {
          gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
      }
      if (body != nullptr) g_bytes_unref(body);
      if (error != nullptr) g_error_free(error);
      g_object_unref(message);
    }
    g_object_unref(session);
    return out;
  }

  static Result<uint32_t> failed(const char* call, GError* error) {
    std::string why = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
    return fail(fmt::format("{} of the notification service: {}", call, why));
  }

  // The session bus, connected on first use (from any thread) and subscribed
  // to the server's action signal.
  Result<GDBusConnection*> connection() {
    std::lock_guard lock(mu_);
    if (bus_ != nullptr) return bus_;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      std::string why = error != nullptr ? error->message : "no session bus";
      if (error != nullptr) g_error_free(error);
      return fail(fmt::format("no session bus: {}", why));
    }
    subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kName, "ActionInvoked", kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &DbusNotifications::on_action,
                                                       this, nullptr);
    token_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, kName, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &DbusNotifications::on_activation_token, this, nullptr);
    return bus_;
  }

  std::string take_activation_token(uint32_t id) override {
    std::lock_guard lock(mu_);
    std::string token;
    if (token_ && token_->first == id) token = std::move(token_->second);
    token_.reset();
    return token;
  }

  // Delivered in order with ActionInvoked, whose handlers then take it.
  static void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self_ptr) {
    auto* self = static_cast<DbusNotifications*>(self_ptr);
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
    std::string key = action != nullptr ? action : "";
    self->loop_.run_on_main([self, id, key = std::move(key)] {
      std::function<void(uint32_t, std::string)> handler;
      std::vector<std::function<void(uint32_t, std::string)>> more;
      {
        std::lock_guard lock(self->mu_);
        handler = self->handler_;
        more = self->more_handlers_;
      }
      if (handler) handler(id, key);
      for (auto& h : more) h(id, key);
    });
  }

  GtkLoop& loop_;
  PlatformOptions options_;
  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  guint token_subscription_ = 0;
  std::optional<std::pair<uint32_t, std::string>> token_;  // the last ActivationToken
  std::function<void(uint32_t, std::string)> handler_;
  std::vector<std::function<void(uint32_t, std::string)>> more_handlers_;
  std::map<std::string, GdkPixbuf*> images_;  // null: could not be had
  std::mutex fetch_mu_;
};

}  // namespace

std::unique_ptr<Notifications> make_notifications(GtkLoop& loop, const PlatformOptions& options) {
  return std::make_unique<DbusNotifications>(loop, options);
}

}  // namespace varno::platform::gtk
