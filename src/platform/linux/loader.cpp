#include <dlfcn.h>

#include <filesystem>

#include "platform/linux/gtk_module.hpp"

namespace varno::platform::gtk {

Result<std::unique_ptr<Platform>> load(const PlatformOptions& options) {
  // The module sits beside the executable in the bundle; a copy of the bundle
  // moved elsewhere keeps working.
  auto exe = system_processes().current_executable();
  if (!exe) return fail("cannot find the running executable");
  const auto path = exe->parent_path() / kModuleName;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(std::string("cannot load ") + path.string() + ": " + (why ? why : "unknown error"));
  }
  auto create = reinterpret_cast<varno_gtk_platform_create_fn>(::dlsym(module, kEntryPoint));
  if (create == nullptr) return fail(std::string("no ") + kEntryPoint + " in " + path.string());
  std::string error;
  Platform* platform = create(&options, &error);
  if (platform == nullptr) return fail(error);
  // The module stays loaded for the life of the process.
  return std::unique_ptr<Platform>(platform);
}

}  // namespace varno::platform::gtk
