// The way back to the boot screen when the service's page cannot be shown,
// and how many times in a row that has happened, so that the boot screen
// pauses before handing over again instead of looping.
#pragma once

#include <functional>
#include <string>

#include "shell/feature.hpp"

namespace varno::ui {

// The boot screen's address after `failures` failed hand-overs in a row; the
// plain start address for none.
std::string boot_screen_address(int failures);

// The feature `boot-screen`: owns the load-failure decision. It sends the main
// window back to the boot screen when a page fails (unless it is the boot
// screen's own load), counting the failures until a page of the service
// loads. `at_first_service_page` (if any) runs once, when the main window
// first shows a page of the service.
shell::Feature boot_screen_feature(std::function<void(shell::App&)> at_first_service_page = {});

}  // namespace varno::ui
