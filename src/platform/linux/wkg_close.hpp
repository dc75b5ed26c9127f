// Closing asks the page first (wkg_close.cpp); the page dialogs tell it what
// the user answered at the leave-page question.
#pragma once

#include <webkit2/webkit2.h>

namespace varno::platform::gtk {

class GtkWindowImpl;

void connect_close(WebKitWebView* view, GtkWindowImpl& window);
void disconnect_close(WebKitWebView* view);
// The user chose to keep the page.
void page_stays(WebKitWebView* view);
// The user chose to leave at the leave-page question.
void page_leaves(WebKitWebView* view);

}  // namespace varno::platform::gtk
