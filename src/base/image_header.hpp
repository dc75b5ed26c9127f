// What an image file says about itself before any decoder sees it: its format
// and its declared size, read from the first bytes. Images from elsewhere are
// judged by this before they are decoded, so that a small file declaring a
// huge picture (or a format that is a program, as SVG is) is never decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varno::image {

enum class Format { Png, Jpeg };

struct Header {
  Format format;
  uint32_t width;
  uint32_t height;
};

// The header of a PNG or a baseline/progressive JPEG in `bytes`; nothing for
// any other format, a header cut short or a size of zero.
std::optional<Header> read_header(std::string_view bytes);

}  // namespace varno::image
