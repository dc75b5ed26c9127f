// Byte-level text helpers for request addresses and served documents.
#pragma once

#include <string>
#include <string_view>

namespace varno::content {

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// The text as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD,
// as decoders that follow the Unicode standard's recommendation do.
std::string utf8_lossy(std::string_view bytes);

}  // namespace varno::content
