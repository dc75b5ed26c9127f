// The About panel of a window (gtk_about.cpp).
#pragma once

#include <gtk/gtk.h>

#include "platform/api/menu.hpp"

namespace varno::platform::gtk {

// One panel per window, brought forward when asked for again.
void show_about(GtkWindow* parent, const AboutPanel& about);

}  // namespace varno::platform::gtk
