// Open file descriptors: one owner each, closed exactly once, and the read and
// write loops that survive signals and short transfers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace varno::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (if anything) and holds `fd` instead.
  void reset(int fd = -1);
  // Closes now and reports how that went: for a file just written, a failed
  // close can be the first word of a failed write. 0 or the errno value.
  int close();

 private:
  int fd_ = -1;
};

// Reads until end of file. More than `limit` bytes is an error, so a peer or a
// file cannot make us hold more than the caller can use.
Result<std::string> read_all(int fd, std::size_t limit);
// Writes every byte, resuming after signals and short writes. On failure,
// errno still holds the write's own error.
Result<> write_all(int fd, std::string_view bytes);

}  // namespace varno::platform
