// What a new web view is wired with, one concept per file. `web` outlives the
// native view's signals.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace varno::platform::gtk {

class WkgWebView;

// wkg_navigation.cpp: navigation and new-window requests as decisions.
void connect_navigation(WebKitWebView* view, WkgWebView& web);
// wkg_permission.cpp: permission requests as decisions.
void connect_permissions(WebKitWebView* view, WkgWebView& web);
// wkg_load.cpp: failed loads, finished loads and the pages that go.
void connect_load_failures(WebKitWebView* view, WkgWebView& web);
// wkg_script_message.cpp: messages posted to the host on `channels`.
void connect_script_messages(WebKitWebView* view, const std::vector<std::string>& channels,
                             WkgWebView& web);
// wkg_download.cpp: which responses become downloads, per view; the
// downloads themselves, once per context.
void connect_downloads(WebKitWebView* view, WkgWebView& web);
void connect_download_starts(WebKitWebContext* context);
// wkg_media.cpp: capture devices as the build allows them.
void configure_media(WebKitWebView* view);
// wkg_context_menu.cpp: the context menu through the portable table.
void connect_context_menu(WebKitWebView* view, WkgWebView& web);
// wkg_history.cpp: back and forward from the keyboard and the mouse.
void connect_history(WebKitWebView* view, WkgWebView& web);
// wkg_dialogs.cpp: page dialogs and printing as the program's own.
void connect_dialogs(WebKitWebView* view, WkgWebView& web);

}  // namespace varno::platform::gtk
