// The entry point of the GTK backend module and its loader.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.hpp"

extern "C" {
// Returns the platform, or null with `error` set.
using varno_gtk_platform_create_fn = varno::platform::Platform* (*)(
    const varno::platform::PlatformOptions* options, std::string* error);
}

namespace varno::platform::gtk {

inline constexpr const char* kModuleName = "libvarno-gtk.so";
inline constexpr const char* kEntryPoint = "varno_gtk_platform_create";

// Loads the module from the directory of the running executable and makes the
// platform (toolkit start-up included). Main thread only.
Result<std::unique_ptr<Platform>> load(const PlatformOptions& options);

}  // namespace varno::platform::gtk
