// The program's default window icon, made from icons/32x32.png when it was built.
#pragma once

#include <cstddef>
#include <span>

namespace varno::content {

inline constexpr size_t kDefaultIconSide = 32;

// 32 x 32 pixels, RGBA with 8 bits per channel, rows top to bottom: 4096 bytes,
// not premultiplied.
std::span<const unsigned char> default_icon_rgba();

}  // namespace varno::content
