#include "platform/posix/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "platform/posix/fd.hpp"

namespace varno::platform {

namespace fs = std::filesystem;

namespace {

std::string os_error(std::string_view what, const fs::path& path, int err) {
  return os::error_text(fmt::format("couldn't {}", what), path, err);
}

}  // namespace

Result<> ensure_private_directory(const fs::path& dir) {
  if (dir.empty()) return fail("no directory given");
  // The components that are missing, deepest last.
  std::vector<fs::path> missing;
  for (fs::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (!p.has_relative_path() && p.has_root_path()) break;  // "/" always exists
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return fail(os_error("look at", p, errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // 0700 before the umask: no umask can open it wider, and one that strips
    // owner bits is the user's own choice for every folder they make.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return fail(os_error("create", *it, errno));
  }

  // Looked at and changed through one descriptor, so what is checked is what
  // is changed even if the path is replaced in between. A symbolic link the
  // user put in its place (a folder kept elsewhere) is followed: the folder it
  // leads to is ours all the same.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return fail(os_error("open", dir, errno));
  struct stat st {};
  Result<> result;
  if (::fstat(fd.get(), &st) != 0) {
    result = fail(os_error("look at", dir, errno));
  } else if (st.st_uid != ::geteuid()) {
    result = fail(fmt::format("{} belongs to another user", dir.string()));
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    result = fail(os_error("restrict", dir, errno));
  }
  return result;
}

}  // namespace varno::platform
