// The find bar over a window's page (gtk_find_bar.cpp).
#pragma once

#include <gtk/gtk.h>

#include "platform/linux/gtk_menu.hpp"

namespace varno::platform::gtk {

// The bar, hidden, for the slot's view; it keeps its parts in the slot.
GtkWidget* make_find_bar(GtkMenus::Slot& s);
// F3 on the slot's window goes on finding once the bar has been closed.
void connect_find_keys(GtkMenus::Slot& s);
void open_find_bar(GtkMenus::Slot& s);
// The view may outlive its window: its finder lets go of the slot.
void forget_find_bar(GtkMenus::Slot& s);

}  // namespace varno::platform::gtk
