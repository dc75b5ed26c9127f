// A window's first frame, painted by the window under its transparent web view
// until the view leaves the start pages (gtk_first_frame.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/api/window.hpp"

namespace varno::platform::gtk {

void install_first_frame(GtkWidget* window, WebKitWebView* view, const FirstFrame& frame);

}  // namespace varno::platform::gtk
