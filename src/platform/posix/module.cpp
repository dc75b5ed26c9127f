#include "platform/posix/module.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include "platform/posix/system.hpp"

namespace varno::platform {

Result<void*> load_module_entry(std::string_view file_name, const char* entry) {
  // The module sits beside the executable in the bundle, so a copy of the
  // bundle moved elsewhere keeps working.
  auto exe = system_processes().current_executable();
  if (!exe) return fail("cannot find the running executable");
  const auto path = exe->parent_path() / file_name;
  // Lazy binding: the toolkit module brings some 160 libraries, and binding
  // every one of their calls up front is start-up time spent on functions
  // the program never calls. What the module leaves open the program lends it,
  // and a test checks that nothing is missing.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return fail(fmt::format("cannot load {}: {}", path.string(), why ? why : "unknown error"));
  }
  void* fn = ::dlsym(module, entry);
  if (fn == nullptr) return fail(fmt::format("no {} in {}", entry, path.string()));
  return fn;
}

}  // namespace varno::platform
