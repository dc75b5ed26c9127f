// The main window's first frame: the boot screen's background and mark where
// arranque.css places them, for the moment before the boot screen has painted.
#pragma once

#include "content/asset_table.hpp"
#include "platform/api/window.hpp"

namespace varno::content {

platform::FirstFrame boot_screen_first_frame(const AssetTable& assets);

}  // namespace varno::content
