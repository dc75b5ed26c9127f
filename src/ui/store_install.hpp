#pragma once

#include <optional>
#include <string_view>

namespace varno::ui {

// A program installed from the Windows store lives under ...\WindowsApps\...;
// such installs are updated by the store, never by us. A path that cannot be
// determined does not count.
bool is_store_install(std::optional<std::string_view> executable_path);

// The update task runs when a key is compiled in and the store does not own us.
bool should_start_update_task(std::string_view update_pubkey,
                              std::optional<std::string_view> executable_path);

}  // namespace varno::ui
