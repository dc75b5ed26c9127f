// Back and forward as in a browser tab: Alt+Left and Alt+Right, and the
// mouse's back and forward buttons. Only from one of the service's pages to
// another: going back to the boot screen would only hand over again.
#include <gdk/gdkkeysyms.h>

#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

bool service_page(const WkgWebView& web, const char* uri) {
  return uri != nullptr && web.service_pages() && web.service_pages()(uri);
}

bool go(WebKitWebView* view, const WkgWebView& web, bool back) {
  if (!service_page(web, webkit_web_view_get_uri(view))) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  WebKitBackForwardListItem* item =
      back ? webkit_back_forward_list_get_back_item(list) : webkit_back_forward_list_get_forward_item(list);
  if (item == nullptr || !service_page(web, webkit_back_forward_list_item_get_uri(item))) return false;
  webkit_web_view_go_to_back_forward_list_item(view, item);
  return true;
}

gboolean on_key(GtkWidget* widget, GdkEventKey* e, gpointer web_ptr) {
  const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
  bool back = false;
  if (mods == GDK_MOD1_MASK && (e->keyval == GDK_KEY_Left || e->keyval == GDK_KEY_KP_Left)) back = true;
  else if (mods == GDK_MOD1_MASK && (e->keyval == GDK_KEY_Right || e->keyval == GDK_KEY_KP_Right)) back = false;
  else if (mods == 0 && e->keyval == GDK_KEY_Back) back = true;
  else if (mods == 0 && e->keyval == GDK_KEY_Forward) back = false;
  else return FALSE;
  return go(WEBKIT_WEB_VIEW(widget), *static_cast<WkgWebView*>(web_ptr), back) ? TRUE : FALSE;
}

// Buttons 8 and 9 are the side buttons that every toolkit reads as back and forward.
gboolean on_button(GtkWidget* widget, GdkEventButton* e, gpointer web_ptr) {
  if (e->type != GDK_BUTTON_PRESS || (e->button != 8 && e->button != 9)) return FALSE;
  return go(WEBKIT_WEB_VIEW(widget), *static_cast<WkgWebView*>(web_ptr), e->button == 8) ? TRUE : FALSE;
}

}  // namespace

void connect_history(WebKitWebView* view, WkgWebView& web) {
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), &web);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), &web);
}

}  // namespace varno::platform::gtk
