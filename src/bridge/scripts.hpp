// The scripts the host registers for every page of the main window, at
// document start, top frame only, in the order of `page_scripts`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno::bridge {

// Sets the shell marker and creates the bridge global.
std::string marker_script();

// Rendered once per launch: the key sits in the script's closure, never in a
// property a page could read.
std::string transport_script(std::string_view invoke_key);

// Rendered once per launch for the relay's own world: it alone reaches the
// message handler, and adds the key to what the page posts.
std::string relay_script(std::string_view invoke_key);

// The labels of the window and the web view the page is in.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// Rendered per web view: the pattern description, `ipc`, the core functions
// (invoke and the callbacks) and the event delivery, in that order.
std::string bridge_script();

// The same as separate parts, in that order (for running them apart).
std::vector<std::string> bridge_script_parts();

// The shell's own page scripts: window.print as in a browser, drag regions.
std::string print_script();
std::string drag_script();

// The page's Notification replacement.
std::string notification_script();

// Marker, transport, metadata and bridge, in their order; the features'
// scripts follow them in the order the features were registered.
std::vector<std::string> page_scripts(std::string_view transport, std::string_view window_label,
                                      std::string_view webview_label);

// Replaces every @@NAME@@ of `text` with the JSON text of its value. Fails
// on a placeholder without a value, so a template and its renderer cannot drift.
struct Value {
  std::string_view name;
  std::string json;
};
Result<std::string> render(std::string_view text, const std::vector<Value>& values);

}  // namespace varno::bridge
