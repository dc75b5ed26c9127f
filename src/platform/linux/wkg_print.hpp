// Printing a page (wkg_dialogs.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace varno::platform::gtk {

// The system's print dialog for the page, under our title; returns at once and
// prints the page if the user says so.
void show_print_dialog(WebKitWebView* view, const std::string& title);

}  // namespace varno::platform::gtk
