// A window's first frame. The web process takes a few hundred milliseconds to
// start and paint; until then the window itself paints the start page's
// picture and the web view above it is transparent, so whatever the page paints
// lands on the same picture, with no moment of a blank window and no moment to
// guess when the page has painted. Leaving the start pages gives the view its
// own background back: a page without one must get the usual white.
#include <algorithm>
#include <cmath>

#include "platform/api/color_scheme.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_first_frame.hpp"
#include "platform/linux/gtk_identity.hpp"

namespace varno::platform::gtk {
namespace {

constexpr const char* kDataKey = "varno-first-frame";

struct Painter {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  FirstFrame frame;
  // Decoded on first use: most starts only ever draw one of the two.
  GObjectPtr<GdkPixbuf> light_image;
  GObjectPtr<GdkPixbuf> dark_image;
  GdkRGBA view_background{1.0, 1.0, 1.0, 1.0};
  gulong draw_handler = 0;
  gulong load_handler = 0;
  gulong scheme_handler = 0;
};

// The engine's own rule for a page's prefers-color-scheme under GTK 3: the
// theme the environment forces, else the desktop's settings.
bool prefers_dark() {
  const char* forced = g_getenv("GTK_THEME");
  if (forced != nullptr) return theme_is_dark("", forced);
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  const bool dark_theme = theme_is_dark(theme != nullptr ? theme : "", "");
  g_free(theme);
  return dark == TRUE || dark_theme;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer painter_ptr) {
  auto* p = static_cast<Painter*>(painter_ptr);
  // Chosen at each draw: the desktop's preference may arrive (or change) after
  // the window was made, and the page follows it too.
  const bool dark = prefers_dark();
  const FirstFrame::Look& look = dark ? p->frame.dark : p->frame.light;
  GObjectPtr<GdkPixbuf>& decoded = dark ? p->dark_image : p->light_image;
  if (!decoded)
    decoded = GObjectPtr<GdkPixbuf>::adopt(
        decode_png({reinterpret_cast<const unsigned char*>(look.image_png.data()), look.image_png.size()}));
  GdkPixbuf* image = decoded.get();
  // The page's picture is centred in the view, which the menu bar above it
  // moves down from the window's top.
  int left = 0, top = 0;
  if (!gtk_widget_translate_coordinates(p->view, widget, 0, 0, &left, &top)) left = top = 0;
  const double width = gtk_widget_get_allocated_width(p->view);
  const double height = gtk_widget_get_allocated_height(p->view);
  cairo_save(cr);
  // Only where the window's content is: a window that draws its own frame
  // (client-side decorations) has its shadow and title bar around that, which
  // the colour must not square off.
  if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget))) {
    int cx = 0, cy = 0;
    if (gtk_widget_translate_coordinates(content, widget, 0, 0, &cx, &cy)) {
      cairo_rectangle(cr, cx, cy, gtk_widget_get_allocated_width(content), gtk_widget_get_allocated_height(content));
      cairo_clip(cr);
    }
  }
  cairo_set_source_rgb(cr, ((look.background >> 16) & 0xFF) / 255.0, ((look.background >> 8) & 0xFF) / 255.0,
                       (look.background & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_translate(cr, left, top);
  if (image != nullptr) {
    const double box_width = p->frame.box.width;
    const double box_height = p->frame.box.height;
    const double w = gdk_pixbuf_get_width(image);
    const double h = gdk_pixbuf_get_height(image);
    const double scale = std::min(box_width / w, box_height / h);
    // The engine puts the page's image on the next whole pixel row down (its
    // columns stay where the layout puts them); a view of odd height, as under
    // the menu bar, would otherwise have the mark half a pixel off the page's.
    const double x = width / 2 - box_width / 2 + (box_width - w * scale) / 2;
    const double y = height / 2 + p->frame.box_top + (box_height - h * scale) / 2;
    cairo_translate(cr, x, std::ceil(y));
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
  }
  cairo_restore(cr);
  return FALSE;  // the web view draws next, over it
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer painter_ptr) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* p = static_cast<Painter*>(painter_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && g_str_has_prefix(uri, p->frame.while_url_prefix.c_str())) return;
  webkit_web_view_set_background_color(view, &p->view_background);
  GtkWidget* window = p->window;
  g_signal_handler_disconnect(window, p->draw_handler);
  g_signal_handler_disconnect(view, p->load_handler);
  g_signal_handler_disconnect(gtk_settings_get_default(), p->scheme_handler);
  p->scheme_handler = 0;
  gtk_widget_set_app_paintable(window, FALSE);
  gtk_widget_queue_draw(window);
  g_object_set_data(G_OBJECT(window), kDataKey, nullptr);  // deletes the painter
}

void on_scheme_changed(GObject*, GParamSpec*, gpointer window) { gtk_widget_queue_draw(GTK_WIDGET(window)); }

}  // namespace

void install_first_frame(GtkWidget* window, WebKitWebView* view, const FirstFrame& frame) {
  auto* p = new Painter;
  p->window = window;
  p->view = GTK_WIDGET(view);
  p->frame = frame;
  // The window owns the painter: it goes with the window if the start page is
  // never left.
  g_object_set_data_full(G_OBJECT(window), kDataKey, p, [](gpointer d) {
    auto* painter = static_cast<Painter*>(d);
    if (painter->scheme_handler != 0) g_signal_handler_disconnect(gtk_settings_get_default(), painter->scheme_handler);
    delete painter;
  });
  gtk_widget_set_app_paintable(window, TRUE);
  p->draw_handler = g_signal_connect(window, "draw", G_CALLBACK(on_draw), p);
  p->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), p);
  p->scheme_handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                       G_CALLBACK(on_scheme_changed), window);
  webkit_web_view_get_background_color(view, &p->view_background);
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view, &clear);
}

}  // namespace varno::platform::gtk
