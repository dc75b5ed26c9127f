// The system's source of unpredictable bytes, and the program's one way to
// turn them into numbers and names: every random token comes from here.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::platform {

class Entropy {
 public:
  virtual ~Entropy() = default;
  // Any thread.
  virtual Result<> fill(std::span<std::byte> out) = 0;
};

// 64 unpredictable bits.
inline Result<std::uint64_t> random_u64(Entropy& entropy) {
  std::array<std::byte, 8> bytes{};
  if (auto r = entropy.fill(bytes); !r) return error_of(r);
  return std::bit_cast<std::uint64_t>(bytes);
}

// `length` characters drawn from `alphabet` (at most 256 of them), each
// uniformly: bytes that would lean the draw towards the first characters are
// drawn again. A source that keeps giving only such bytes is an error, not a
// loop without end.
inline Result<std::string> random_text(Entropy& entropy, std::size_t length, std::string_view alphabet) {
  if (alphabet.empty() || alphabet.size() > 256) return fail("random text: unusable alphabet");
  const std::size_t usable = 256 - 256 % alphabet.size();
  std::string out;
  out.reserve(length);
  std::array<std::byte, 32> bytes{};
  for (int round = 0; out.size() < length; ++round) {
    if (round == 64) return fail("random text: the entropy source gives no usable bytes");
    if (auto r = entropy.fill(bytes); !r) return error_of(r);
    for (const std::byte b : bytes) {
      const auto v = std::to_integer<std::size_t>(b);
      if (v < usable && out.size() < length) out += alphabet[v % alphabet.size()];
    }
  }
  return out;
}

}  // namespace varno::platform
