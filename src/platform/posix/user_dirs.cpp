#include "platform/posix/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>


namespace varno::platform {
namespace {

std::optional<std::filesystem::path> home(const Getenv& getenv) {
  if (const char* h = getenv("HOME"); h != nullptr && h[0] == '/') return h;
  // The reentrant form: the rule is read from worker threads too.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::filesystem::path pick(const Getenv& getenv, const char* name, const std::filesystem::path& fallback) {
  // The rules ignore a relative value.
  if (const char* v = getenv(name); v != nullptr && v[0] == '/') return v;
  return fallback;
}

}  // namespace

UserDirectories user_directories(const Getenv& getenv) {
  UserDirectories d;
  d.home = home(getenv);
  const std::filesystem::path h = d.home.value_or("/");
  d.data = pick(getenv, "XDG_DATA_HOME", h / ".local/share");
  d.cache = pick(getenv, "XDG_CACHE_HOME", h / ".cache");
  d.config = pick(getenv, "XDG_CONFIG_HOME", h / ".config");
  if (const char* r = getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') d.runtime = r;
  return d;
}

UserDirectories user_directories() {
  return user_directories([](const char* n) { return std::getenv(n); });
}

}  // namespace varno::platform
