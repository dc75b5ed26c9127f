// The icon in the desktop's status area, spoken as a StatusNotifierItem by the
// indicator library. The library is loaded when the icon is made, not linked:
// a desktop without it runs the program without an icon rather than not at all.
// The icon is exported by name from a folder of ours, so that panels draw it in
// their own colour; nothing outside the program's own data is read for it.
#include <dlfcn.h>

#include <libayatana-appindicator/app-indicator.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <filesystem>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_menu.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/private_dir.hpp"
#include "platform/posix/user_dirs.hpp"

namespace varno::platform::gtk {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "libayatana-appindicator3.so.1";

struct Indicator {
  decltype(&app_indicator_get_type) get_type = nullptr;
  decltype(&app_indicator_set_status) set_status = nullptr;
  decltype(&app_indicator_set_title) set_title = nullptr;
  decltype(&app_indicator_set_menu) set_menu = nullptr;
};

// Nothing when the library or one of its calls is missing.
const Indicator* indicator_library() {
  static const Indicator* loaded = [] () -> const Indicator* {
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static Indicator api;
    api.get_type = reinterpret_cast<decltype(api.get_type)>(::dlsym(lib, "app_indicator_get_type"));
    api.set_status = reinterpret_cast<decltype(api.set_status)>(::dlsym(lib, "app_indicator_set_status"));
    api.set_title = reinterpret_cast<decltype(api.set_title)>(::dlsym(lib, "app_indicator_set_title"));
    api.set_menu = reinterpret_cast<decltype(api.set_menu)>(::dlsym(lib, "app_indicator_set_menu"));
    if (!api.get_type || !api.set_status || !api.set_title || !api.set_menu) return nullptr;
    return &api;
  }();
  return loaded;
}

// Without a status-notifier host the library stands in an XEmbed tray icon,
// and looks again whenever a host may have come. Wayland has no XEmbed tray:
// there the stand-in is a window that never shows and that trips the toolkit's
// checks, so the icon waits for a host instead. X11 keeps the stand-in, which
// older panels show.
GtkStatusIcon* (*library_fallback)(AppIndicator*) = nullptr;

GtkStatusIcon* fallback_where_one_shows(AppIndicator* self) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return nullptr;
#endif
  return library_fallback != nullptr ? library_fallback(self) : nullptr;
}

GType indicator_type(const Indicator& api) {
  static const GType type = g_type_register_static_simple(
      api.get_type(), "VarnoIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* c = static_cast<AppIndicatorClass*>(klass);
        library_fallback = c->fallback;
        c->fallback = fallback_where_one_shows;
      },
      sizeof(AppIndicator), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// The folder the icon is exported from: the user's runtime folder (memory
// only, gone at log-out), else the program's cache. Both flat and as an icon
// theme, for panels that look up either way.
Result<fs::path> export_icon(const PlatformOptions& options, const TraySettings& settings) {
  const auto runtime = user_directories().runtime;
  const fs::path dir = runtime ? *runtime / options.application_id / "icons" : options.cache_directory / "icons";
  const fs::path themed = dir / "hicolor" / "scalable" / "apps";
  const std::string_view svg(reinterpret_cast<const char*>(settings.icon_svg.data()), settings.icon_svg.size());
  const std::string file = settings.icon_name + ".svg";
  if (auto r = ensure_private_directory(themed); !r) return error_of(r);
  for (const auto& target : {dir / file, themed / file})
    if (auto r = write_file_atomically(target, svg, 0600); !r) return error_of(r);
  return dir;
}

// What a panel's host may call that the library does not answer: a click on
// the icon (Activate) and, before it or before a menu click, the desktop's
// leave to bring a window forward (ProvideXdgActivationToken). Taken off the
// bus before the library's object sees them, and answered here.
struct HostCalls {
  GtkLoop* loop;
  GtkMenus* menus;
  std::string path;         // the library's object
  std::string activate_id;  // the item an Activate stands for
};

void use_activation_token(const std::string& token) {
#ifdef GDK_WINDOWING_WAYLAND
  // The next present takes it (and forgets it): the window that comes forward
  // for the click that follows.
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display))
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#else
  (void)token;
#endif
}

// The bus's worker thread; the work is posted to the main loop, in order.
GDBusMessage* on_bus_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto* calls = static_cast<HostCalls*>(data);
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), calls->path.c_str()) != 0 ||
      g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") != 0)
    return message;
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  const bool token_call = g_strcmp0(member, "ProvideXdgActivationToken") == 0 && body != nullptr &&
                          g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"));
  const bool activate = g_strcmp0(member, "Activate") == 0 && body != nullptr &&
                        g_variant_is_of_type(body, G_VARIANT_TYPE("(ii)")) && !calls->activate_id.empty();
  if (!token_call && !activate) return message;
  if (token_call) {
    const gchar* token = nullptr;
    g_variant_get(body, "(&s)", &token);
    calls->loop->post([t = std::string(token != nullptr ? token : "")] { use_activation_token(t); });
  } else {
    calls->loop->post([menus = calls->menus, id = calls->activate_id] { menus->send(id); });
  }
  GDBusMessage* reply = g_dbus_message_new_method_reply(message);
  g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  g_object_unref(message);
  return nullptr;
}

}  // namespace

struct GtkMenus::Tray {
  std::string id;
  GObjectPtr<AppIndicator> indicator;
  GObjectPtr<GtkWidget> menu;
  GObjectPtr<GDBusConnection> bus;
  guint filter = 0;
  ~Tray() {
    if (bus && filter != 0) g_dbus_connection_remove_filter(bus.get(), filter);
    bus.reset();
    indicator.reset();
    if (menu) gtk_widget_destroy(menu.get());
  }
};

Result<> GtkMenus::create_tray(const TraySettings& settings) {
  on_main_thread_only();
  if (auto r = check_menu_items(settings.menu, false); !r) return r;
  for (const auto& t : trays_)
    if (t->id == settings.id) return fail("a tray icon `" + settings.id + "` exists already");
  auto tray = std::make_unique<Tray>();
  tray->id = settings.id;
  const Indicator* api = indicator_library();
  if (api == nullptr) {
    trays_.push_back(std::move(tray));  // no icon on this desktop, and no error
    return {};
  }
  if (settings.icon_svg.empty()) return fail("the tray icon has no image");
  auto dir = export_icon(options_, settings);
  if (!dir) return fail("cannot write the tray icon: " + dir.error().text);

  tray->menu = GObjectPtr<GtkWidget>::ref_sink(gtk_menu_new());
  GtkWidget* menu = tray->menu.get();
  for (const auto& item : settings.menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_menu_item(*this, nullptr, item, nullptr));
  gtk_widget_show_all(menu);

  // As app_indicator_new_with_path makes it, of the type above.
  tray->indicator = GObjectPtr<AppIndicator>::adopt(static_cast<AppIndicator*>(g_object_new(
      indicator_type(*api), "id", settings.id.c_str(), "category", "ApplicationStatus", "icon-name",
      settings.icon_name.c_str(), "icon-theme-path", dir->c_str(), nullptr)));
  AppIndicator* indicator = tray->indicator.get();
  if (indicator == nullptr) return fail("cannot create the tray icon");
  api->set_title(indicator, settings.title.c_str());
  api->set_menu(indicator, GTK_MENU(menu));
  api->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The library's own connection: the one panels reach its object on.
  tray->bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (tray->bus) {
    auto* calls = new HostCalls{&loop_, this, "/org/ayatana/NotificationItem/" + settings.id, settings.activate_id};
    tray->filter = g_dbus_connection_add_filter(tray->bus.get(), on_bus_message, calls,
                                                [](gpointer p) { delete static_cast<HostCalls*>(p); });
  }
  trays_.push_back(std::move(tray));
  return {};
}

GtkMenus::GtkMenus(GtkLoop& loop, const PlatformOptions& options, FindBarTexts find_bar)
    : loop_(loop), options_(options), find_bar_(std::move(find_bar)) {}

GtkMenus::~GtkMenus() { release(); }

void GtkMenus::release() { trays_.clear(); }

}  // namespace varno::platform::gtk
