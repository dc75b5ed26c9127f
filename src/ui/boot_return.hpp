// The way back to the boot screen when the service's page cannot be shown,
// and how many times in a row that has happened, so that the boot screen
// pauses before handing over again instead of looping.
#pragma once

#include <functional>
#include <string>

#include "platform/api/webview.hpp"
#include "shell/app.hpp"

namespace varno::ui {

// The boot screen's address after `failures` failed hand-overs in a row; the
// plain start address for none.
std::string boot_screen_address(int failures);

// Sends the main window's web view back to the boot screen when a page fails
// (unless it is the boot screen's own load), counting the failures until a page
// of the service loads; `on_service_page` (if any) runs at every such load.
void return_to_boot_screen_on_failure(shell::App& app, platform::WebView& view,
                                      std::function<void()> on_service_page = {});

}  // namespace varno::ui
