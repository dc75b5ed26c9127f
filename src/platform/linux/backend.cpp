/*
 * Resolves the toolkit module's entry point and calls it to make the platform, returning an error
 * if either step fails.
 */
#include "platform/linux/backend.hpp"

#include "base/timeline.hpp"
#include "platform/posix/module.hpp"

namespace varno::platform::gtk {

Result<std::unique_ptr<Platform>> load(const PlatformOptions& options) {
  auto entry = load_module_entry(kModuleName, kEntryPoint);
  if (!entry) return error_of(entry);
  timeline::mark("toolkit-module-loaded");
  // Nothing checks this cast: the module's function must match the declared signature.
  auto create = reinterpret_cast<varno_gtk_platform_create_fn>(*entry);
  std::string error;
  Platform* platform = create(&options, &error);
  if (platform == nullptr) return fail(error);
  timeline::mark("platform-made");
  return std::unique_ptr<Platform>(platform);
}

}  // namespace varno::platform::gtk
