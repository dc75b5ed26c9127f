/*
 * Fills a caller's buffer with random bytes from the system, in pieces of at most 256, through one
 * shared object without state; when a call fails, the pieces already written stay in the buffer.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.hpp"
#include "platform/posix/system.hpp"

namespace varno::platform {
namespace {

class SystemEntropy final : public Entropy {
 public:
  Result<> fill(std::span<std::byte> out) override {
    // getentropy hands out at most 256 bytes per call.
    while (!out.empty()) {
      const size_t n = std::min<size_t>(out.size(), 256);
      if (::getentropy(out.data(), n) != 0) return fail(os::error_text("getentropy", errno));
      out = out.subspan(n);
    }
    return {};
  }
};

}  // namespace

Entropy& system_entropy() {
  static SystemEntropy e;
  return e;
}

}  // namespace varno::platform
