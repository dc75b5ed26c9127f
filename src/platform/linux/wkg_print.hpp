// Printing a page (wkg_dialogs.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include "platform/api/webview_language.hpp"

namespace varno::platform::gtk {

// The system's print dialog for the page, under our title; returns at once and
// prints the page if the user says so.
void show_print_dialog(WebKitWebView* view, UiLanguage language);

}  // namespace varno::platform::gtk
