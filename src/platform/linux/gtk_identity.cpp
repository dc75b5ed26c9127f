#include "platform/linux/gtk_identity.hpp"

#include <gdk/gdkwayland.h>

namespace varno::platform::gtk {
namespace {

// Runs for every widget's map, after the class handler has made the desktop's
// toplevel (earlier the id would be dropped).
gboolean on_any_map(GSignalInvocationHint*, guint n, const GValue* params, gpointer id) {
  if (n < 1 || !G_VALUE_HOLDS_OBJECT(&params[0])) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
  if (!GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL)
    return TRUE;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr && GDK_IS_WAYLAND_WINDOW(gdk))
    gdk_wayland_window_set_application_id(gdk, static_cast<const char*>(id));
  return TRUE;  // stay for the next window
}

}  // namespace

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  const gboolean written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  // Closed even after a failed write: a loader left open complains when freed.
  const gboolean closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = nullptr;
  if (written && closed) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

void set_program_class(const std::string& application_id) {
  // The instance part stays the program name, which is also how assistive
  // technologies name the application.
  if (!application_id.empty()) gdk_set_program_class(application_id.c_str());
}

void attribute_every_window(const std::string& application_id) {
  if (application_id.empty()) return;
  // The toolkit's own windows (file choosers, the print dialog, the About
  // panel, message dialogs) are made where this program cannot reach them and
  // would name themselves after the program; one hook reaches them all.
  const guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(map, 0, on_any_map, g_strdup(application_id.c_str()), g_free);
}

bool set_default_icon_list(const std::vector<std::span<const unsigned char>>& pngs) {
  GList* list = nullptr;
  for (const auto& png : pngs) {
    if (GdkPixbuf* p = decode_png(png)) list = g_list_append(list, p);
  }
  if (list == nullptr) return false;
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
  return true;
}

}  // namespace varno::platform::gtk
