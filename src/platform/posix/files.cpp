/*
 * Wraps three system calls so that a system failure comes back as a value, an errno number or a
 * Result with readable text.
 */
#include "platform/posix/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace varno::platform {

int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Both names must exist, or the call fails with ENOENT; relative ones start at the working
  // directory.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::expected<std::uint64_t, int> file_system_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(st.st_dev);
}

Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& root, std::string_view prefix) {
  // mkdtemp writes the final name over the six X's, so this must be our own writable string.
  std::string templ = (root / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr)
    return fail(fmt::format("cannot create a directory in {}: {}", root.string(), os::error_text(errno)));
  return std::filesystem::path(templ);
}

}  // namespace varno::platform
