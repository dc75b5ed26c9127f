#include "updates/url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

namespace varno::updates {

Result<std::string> normalize_url(std::string_view text) {
  // Spaces around an address are dropped, and characters that may not stand in
  // a URL (controls, spaces, braces of template markers, non-ASCII) are
  // percent-encoded rather than refused, as a browser's address bar does.
  constexpr std::string_view ws = " \t\r\n\f";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return fail("relative URL without a base");
  text = text.substr(b, text.find_last_not_of(ws) - b + 1);

  std::string encoded;
  encoded.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool bad = c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' ||
                     ch == '^' || ch == '`' || ch == '{' || ch == '|' || ch == '}';
    if (bad) {
      encoded += fmt::format("%{:02X}", c);
    } else {
      encoded += ch;
    }
  }
  auto parsed = boost::urls::parse_absolute_uri(encoded);
  if (!parsed) {
    if (boost::urls::parse_relative_ref(encoded)) return fail("relative URL without a base");
    return fail(fmt::format("invalid URL: {}", parsed.error().message()));
  }
  boost::urls::url u(*parsed);
  u.normalize_scheme();
  if ((u.scheme() == "http" || u.scheme() == "https") && (!u.has_authority() || u.host().empty()))
    return fail("empty host");
  return std::string(u.buffer());
}

std::string url_scheme(std::string_view normalized) {
  auto parsed = boost::urls::parse_absolute_uri(normalized);
  if (!parsed) return {};
  return std::string(parsed->scheme());
}

}  // namespace varno::updates
