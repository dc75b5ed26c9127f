// Code that ships in the bundle as a module beside the executable and is
// loaded only when needed (the toolkit backend, the updater's heavy half).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::platform {

// Loads `file_name` from the running executable's directory for the life of
// the process and returns the address of `entry`.
Result<void*> load_module_entry(std::string_view file_name, const char* entry);

}  // namespace varno::platform
