#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "platform/api/entropy.hpp"
#include "platform/api/platform.hpp"

namespace varno::shell {

// Z85 of ZeroMQ: every 4 bytes, read as one big-endian number, become 5
// characters, most significant digit first. `bytes` must be a multiple of 4 long.
std::string z85_encode(std::span<const std::byte> bytes);

// The per-launch key that every bridge call must carry: 16 bytes of entropy,
// 20 characters of Z85.
Result<std::string> make_invoke_key(platform::Entropy& entropy);

}  // namespace varno::shell
