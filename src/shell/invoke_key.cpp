/*
 * Turns random bytes into printable text: make_invoke_key draws 16 bytes and passes them to
 * z85_encode. A failed draw returns the error and no key.
 */
#include "platform/api/entropy.hpp"
#include "shell/invoke_key.hpp"

namespace varno::shell {

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

std::string z85_encode(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t value = 0;
    for (size_t k = 0; k < 4; ++k) value = (value << 8) | std::to_integer<uint32_t>(bytes[i + k]);
    char chunk[5];
    // Remainders arrive least significant first, so the chunk fills from its end: 00 00 00 01
    // becomes "00001".
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kZ85[value % 85];
      value /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

Result<std::string> make_invoke_key(platform::Entropy& entropy) {
  std::array<std::byte, 16> raw{};
  if (auto r = entropy.fill(raw); !r) return std::unexpected(r.error());
  return z85_encode(raw);
}

}  // namespace varno::shell
