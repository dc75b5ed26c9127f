#include "platform/linux/gtk_identity.hpp"

#include <gdk/gdkwayland.h>

namespace varno::platform::gtk {
namespace {

void on_map(GtkWidget* window, gpointer id) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // The toplevel exists from the map on; earlier the id would be dropped.
  if (gdk != nullptr && GDK_IS_WAYLAND_WINDOW(gdk))
    gdk_wayland_window_set_application_id(gdk, static_cast<const char*>(id));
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

void attribute_window(GtkWidget* window, const std::string& application_id) {
  if (application_id.empty()) return;
  g_signal_connect_data(window, "map", G_CALLBACK(on_map), g_strdup(application_id.c_str()),
                        [](gpointer id, GClosure*) { g_free(id); }, G_CONNECT_AFTER);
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
