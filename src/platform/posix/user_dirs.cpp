/*
 * Resolves the user's folders through an injected environment lookup. The home folder is worked
 * out first, because the data, cache and config defaults are built on it.
 */
#include "platform/posix/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>


namespace varno::platform {
namespace {

std::filesystem::path home(const Getenv& getenv) {
  if (const char* h = getenv("HOME"); h != nullptr && h[0] == '/') return h;
  // An empty or relative HOME is passed over like a missing one. The password entry is looked up
  // by the real user id, and "/" is the last resort.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::filesystem::path pick(const Getenv& getenv, const char* name, const std::filesystem::path& fallback) {
  // The rules ignore a relative value.
  if (const char* v = getenv(name); v != nullptr && v[0] == '/') return v;
  return fallback;
}

}  // namespace

UserDirectories user_directories(const Getenv& getenv) {
  const auto h = home(getenv);
  UserDirectories d;
  d.data = pick(getenv, "XDG_DATA_HOME", h / ".local/share");
  d.cache = pick(getenv, "XDG_CACHE_HOME", h / ".cache");
  d.config = pick(getenv, "XDG_CONFIG_HOME", h / ".config");
  // No fallback here: runtime stays empty unless the variable holds an absolute path.
  if (const char* r = getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') d.runtime = r;
  return d;
}

UserDirectories user_directories() {
  return user_directories([](const char* n) { return std::getenv(n); });
}

}  // namespace varno::platform
