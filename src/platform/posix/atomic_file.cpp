#include "platform/posix/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace varno::platform {
using os::error_text;

Result<> write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  std::filesystem::path temp = file;
  temp += fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(error_text("couldn't create", temp, errno));
  const auto abandon = [&](int err, std::string_view what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error_text(what, temp, err));
  };
  // A leftover of a crashed save keeps its mode through O_TRUNC.
  if (::fchmod(fd, mode) != 0) return abandon(errno, "couldn't restrict");
  if (auto w = os::write_all(fd, text); !w) return abandon(errno, "couldn't write");
  if (::fsync(fd) != 0) return abandon(errno, "couldn't flush");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(error_text("couldn't write", temp, err));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(error_text("couldn't replace", file, err));
  }
  const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(error_text("couldn't open", file, errno));
  auto text = os::read_all(fd, limit);
  ::close(fd);
  return text;
}

}  // namespace varno::platform
