// How the program gets the Linux backend: the toolkit module in the bundle,
// loaded on demand. The only backend header the composition root includes;
// it names no toolkit type.
#pragma once

#include <memory>
#include <string>

#include "platform/api/platform.hpp"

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
