#include "platform/posix/user_dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace varno::platform {
namespace {

std::filesystem::path home(const Getenv& getenv) {
  if (const char* h = getenv("HOME"); h != nullptr && h[0] == '/') return h;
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
  if (const char* r = getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/') d.runtime = r;
  return d;
}

UserDirectories user_directories() {
  return user_directories([](const char* n) { return std::getenv(n); });
}

Result<> ensure_private_directory(const std::filesystem::path& base, const std::filesystem::path& dir) {
  const auto rel = dir.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return fail(fmt::format("{} is not under {}", dir.string(), base.string()));
  // Parents the user's own folder lacks (a fresh ~/.local/share) are made
  // private as well: they are ours if we make them.
  std::filesystem::path at = base;
  for (const auto& part : rel) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("cannot create {}: {}", at.string(), os::error_text(errno)));
  }
  // Tighten only the folder itself, and only when it really is a folder of
  // ours: never through a symbolic link, never someone else's.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("cannot open {}: {}", dir.string(), os::error_text(errno)));
  struct stat st {};
  Result<> out;
  if (::fstat(fd, &st) != 0) {
    out = fail(fmt::format("cannot inspect {}: {}", dir.string(), os::error_text(errno)));
  } else if (st.st_uid != ::getuid()) {
    out = fail(fmt::format("{} belongs to another user", dir.string()));
  } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    out = fail(fmt::format("cannot make {} private: {}", dir.string(), os::error_text(errno)));
  }
  ::close(fd);
  return out;
}

}  // namespace varno::platform
