// How the desktop tells the program's windows from others': their class and
// application id name the menu entry (<application id>.desktop), so docks and
// task bars put the window, the tray and the notifications under one icon; and
// their icon list, from the PNG files the program carries.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <vector>

namespace varno::platform::gtk {

// A PNG file's image (a new reference), or null when it does not decode.
GdkPixbuf* decode_png(std::span<const unsigned char> png);

// Once the toolkit is up (it sets its own on start) and before the first
// window: the X11 window class of every window.
void set_program_class(const std::string& application_id);

// Once, after the toolkit is up: every top-level window, the toolkit's own
// dialogs included, carries the application id once the desktop has it (on
// Wayland the id is the class's counterpart and is otherwise the program name).
void attribute_every_window(const std::string& application_id);

// Every window made after this offers these sizes to the desktop; a file that
// does not decode is left out; false when none did. Main thread, after the
// toolkit is up.
bool set_default_icon_list(const std::vector<std::span<const unsigned char>>& pngs);

}  // namespace varno::platform::gtk
