/*
 * Implements the owning descriptor and the loops that read to the end of a file or write a whole
 * text.
 */
#include "platform/posix/fd.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace varno::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Given up before closing, so the destructor can't close the same number again, even when this
  // close fails.
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os::error_text("read", errno));
    }
    // Checked before appending: with a limit of 10, ten bytes pass and an eleventh fails.
    if (out.size() + static_cast<std::size_t>(n) > limit)
      return fail(fmt::format("more than {} bytes", limit));
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // Building the message may change errno, so the saved value is put back for the caller.
      auto failed = fail(os::error_text("write", err));
      errno = err;
      return failed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace varno::platform
