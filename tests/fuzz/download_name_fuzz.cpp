// The download name cleaner: whatever name a server or a page proposes, what
// comes out is one plain, visible file name of the chosen folder, and cleaning
// it again changes nothing.
#include <string>

#include "base/text.hpp"
#include "navigation/downloads.hpp"
#include "support.hpp"

using varno::fuzz::check;

namespace {

// No code point that hides or reorders what the name shows.
bool shows_as_it_is(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0x2028 || c == 0x2029)
      return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nav = varno::navigation;
  const std::string name = nav::safe_file_name(varno::fuzz::as_text(data, size), "descarga");
  check(!name.empty() && name.size() <= nav::kMaxFileName, "a name of 1 to kMaxFileName bytes");
  check(varno::text::is_valid_utf8(name), "valid UTF-8");
  check(name.find_first_of("/\\") == std::string::npos, "no folder part");
  check(name.front() != '.' && name.front() != ' ' && name.back() != '.' && name.back() != ' ',
        "not hidden, no dots or spaces at the ends");
  check(shows_as_it_is(name), "no controls, bidirectional formatting or separators");
  check(nav::safe_file_name(name, "descarga") == name, "a clean name stays as it is");
  return 0;
}
