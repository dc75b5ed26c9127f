/*
 * Reads version text from left to right and orders the results. Version::parse passes one position
 * through three calls of number, then gives identifiers the text between "-" and "+" and the text
 * after "+"; whatever remains is an error. Failure texts name the part being read and, where one
 * byte is to blame, that byte. Both orderings rest on compare_ids: precedence applies it to the
 * pre-release lists, and operator<=> applies it to the build lists once precedence ties.
 */
#include "base/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace varno {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Bytes outside printable ASCII are shown in hex, so that a control byte or one piece of a UTF-8
// sequence does not land raw in an error text: a tab reads "byte 0x09".
std::string describe(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
    return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(c));
  return fmt::format("character '{}'", c);
}

// One of the three numbers; `pos` moves past it.
Result<uint64_t> number(std::string_view text, size_t& pos, const char* what) {
  const size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (start >= text.size()) return fail(fmt::format("unexpected end of input while parsing {}", what));
    return fail(fmt::format("unexpected {} while parsing {}", describe(text[start]), what));
  }
  const std::string_view digits = text.substr(start, pos - start);
  // A lone "0" passes, while "01" and "00" are refused.
  if (digits.size() > 1 && digits[0] == '0') return fail(fmt::format("invalid leading zero in {}", what));
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The text holds only digits by now, so overflow alone can fail here: 18446744073709551615
  // passes and 18446744073709551616 does not.
  if (ec != std::errc{} || end != digits.data() + digits.size())
    return fail(fmt::format("value of {} exceeds the largest 64-bit number", what));
  return value;
}

Result<std::vector<std::string>> identifiers(std::string_view text, bool pre) {
  const char* what = pre ? "pre-release identifier" : "build metadata";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Catches an empty list as well as a stray dot: "", "a..b", ".a" and "a." each yield an empty
    // piece, the last because the loop runs once more after the final dot.
    if (id.empty()) return fail(fmt::format("empty identifier segment in {}", what));
    for (char c : id) {
      if (!is_ident_char(c)) return fail(fmt::format("unexpected {} in {}", describe(c), what));
    }
    // "1.0.0-01" is refused, but "1.0.0-0a" is not purely numeric and "1.0.0+01" is build
    // metadata, so both pass.
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
      return fail(fmt::format("invalid leading zero in {}", what));
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Digits-only identifiers compare numerically and sort below the others, which
// compare as ASCII; a list that is a prefix of a longer one is less.
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // No leading zeros in numeric pre-release parts, but build metadata may
      // have them: compare by value, then by length to keep the order total.
      const auto as = a[i].find_first_not_of('0'), bs = b[i].find_first_not_of('0');
      // With the zeros stripped, a longer string is a larger number, and at equal length byte
      // order is numeric order. Identifiers of any length therefore compare without conversion or
      // overflow: "10" beats "9" on length alone.
      const std::string_view av = as == std::string::npos ? "" : std::string_view(a[i]).substr(as);
      const std::string_view bv = bs == std::string::npos ? "" : std::string_view(b[i]).substr(bs);
      if (auto c = av.size() <=> bv.size(); c != 0) return c;
      if (auto c = av.compare(bv) <=> 0; c != 0) return c;
      // Same value, different spelling: "7" sorts below "007".
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  size_t pos = 0;
  // Reads one number into `field` and, if asked, the dot behind it, leaving `pos` on the next
  // unread byte.
  auto take = [&](uint64_t& field, const char* what, bool dot_after) -> Result<> {
    auto n = number(text, pos, what);
    if (!n) return std::unexpected(n.error());
    field = *n;
    if (dot_after) {
      if (pos >= text.size()) return fail(fmt::format("unexpected end of input while parsing {}", what));
      if (text[pos] != '.') return fail(fmt::format("unexpected {} after {}", describe(text[pos]), what));
      ++pos;
    }
    return {};
  };
  if (auto r = take(v.major, "major version number", true); !r) return std::unexpected(r.error());
  if (auto r = take(v.minor, "minor version number", true); !r) return std::unexpected(r.error());
  if (auto r = take(v.patch, "patch version number", false); !r) return std::unexpected(r.error());

  if (pos < text.size() && text[pos] == '-') {
    // The first "+" ends the pre-release part, so in "1.2.3-a+b-c" the later hyphen belongs to the
    // build metadata. "1.2.3-" gives an empty part, which identifiers refuses.
    const size_t plus = text.find('+', pos + 1);
    const std::string_view part = text.substr(pos + 1, plus == std::string_view::npos ? plus : plus - pos - 1);
    auto ids = identifiers(part, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
    pos = plus == std::string_view::npos ? text.size() : plus;
  }
  if (pos < text.size() && text[pos] == '+') {
    auto ids = identifiers(text.substr(pos + 1), false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
    pos = text.size();
  }
  if (pos < text.size()) return fail(fmt::format("unexpected {} after patch version number", describe(text[pos])));
  return v;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::strong_ordering Version::precedence(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Both lists are empty here or neither is; two empty ones compare equal.
  return compare_ids(pre, o.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.precedence(b); c != 0) return c;
  return compare_ids(a.build, b.build);
}

// Agrees with operator<=>, since compare_ids ties only on lists that are identical text for text.
// Keep that so if either changes.
bool operator==(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace varno
