// Byte-level text helpers shared by every area: white space and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace varno::text {

// Leading and trailing white space (space, tab, CR, LF, VT, FF) removed.
std::string_view trim(std::string_view text);

// The text as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD,
// as decoders that follow the Unicode standard's recommendation do.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `bytes` cut to at most `max` bytes, never inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view bytes, size_t max);

}  // namespace varno::text
