/*
 * Turns errno values into messages and wraps read and write in loops that retry on EINTR. Other
 * errors come back as a failed Result whose text is made from errno straight after the call.
 */
#include "base/os_error.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace varno::os {

std::string error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string error_text(std::string_view what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

std::string error_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  std::array<char, 8192> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) return out;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text("read", errno));
    }
    // Checked before appending, so `out` never grows past the limit; exactly `limit` bytes still
    // pass.
    if (out.size() + static_cast<std::size_t>(n) > limit)
      return fail(fmt::format("more than {} bytes", limit));
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error_text("write", errno));
    }
    // After a short write only the rest is sent: 4 of 10 bytes written leaves 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace varno::os
