// Byte-level text helpers shared by every area: white space, UTF-8 and ASCII case.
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

// One word of the POSIX shell: the text between single quotes, each "'"
// written as '\''.
std::string shell_quote(std::string_view text);

// ASCII letters lower-cased, every other byte as it is, whatever the C
// library's locale says (names, schemes and hosts are compared this way).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// The two texts alike once their ASCII letters are lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace varno::text
