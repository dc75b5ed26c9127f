// WebKitGTK 2.50 gives pages no files: a pasted image arrives as a paste event
// with no types, copied or dropped files as bare `text/uri-list` with
// `files.length` 0, because the port's file access for pastes and drops is off
// in the engine build. The toolkit side does receive the data, so for the
// pages the program names (the service's) the host reads what the user pasted
// or dropped and hands it to the page as the web platform would: File objects
// in the paste event's `clipboardData` and the drop event's `dataTransfer`.
// Goes when the engine gives pages the files itself.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace varno::platform::gtk::compat {

// The page half, injected at document start into the top frame of every page;
// inert until the host hands it something.
void add_files_script(WebKitUserContentManager* ucm);

// Watches the view's pastes and drops; `pages` says which pages get the
// files (empty: none). Main thread.
void connect_files_to_page(WebKitWebView* view, std::function<bool(const std::string& page_url)> pages);

}  // namespace varno::platform::gtk::compat
