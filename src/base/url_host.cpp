// Hosts and percent-encoding, as the URL Standard reads and writes them.
#include <unicode/uidna.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"

namespace varno::url {
namespace {
using text::ascii_lower;

constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked the character with ascii_hex() or a narrower test, since anything
// else falls into the upper-case branch and gives a meaningless number.
constexpr int hex_value(char c) {
  return ascii_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The standard's percent-encode sets, each written as the one it extends plus
// its own bytes (the fragment set stands apart: the query set lacks "`").
constexpr bool in_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and all non-ASCII bytes are encoded whatever the set, so the cases below deal
  // only with 0x20 to 0x7E.
  if (b < 0x20 || b > 0x7E) return true;
  const char c = static_cast<char>(b);
  auto in_query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return in_query();
    case EncodeSet::special_query:
      return in_query() || c == '\'';
    case EncodeSet::path:
      return in_query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(b, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
    case EncodeSet::component:
      // The range "$" to "&" includes "%", so this is the one set that encodes an existing escape
      // again: "%41" becomes "%2541". The others let "%" through unchanged.
      return in_set(b, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
  }
  return true;
}

// "%" is allowed here, since opaque hosts keep their escapes undecoded.
constexpr bool forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a "%" still present comes from a malformed escape or was
// itself encoded, and the domain is refused.
constexpr bool forbidden_domain_code_point(char c) {
  const auto b = static_cast<unsigned char>(c);
  return forbidden_host_code_point(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// ---- IPv4 ----

// A part of an IPv4 address in decimal, octal ("0…") or hexadecimal ("0x…").
// Values beyond 32 bits are kept as "too large" rather than wrapped.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix alone is a number too: "0x" leaves no digits and gives 0. A single "0" matches
  // neither prefix and is read as decimal, while "08" fails as octal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : s) {
    const bool ok = radix == 16 ? ascii_hex(c) : radix == 10 ? ascii_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(hex_value(c));
    // Stopping at 2^32 also keeps the next multiplication far inside 64 bits, and further digits
    // cannot bring the value back into range.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturate: only "too large" matters
  }
  return value;
}

// Returns at least one part, even for empty input, so callers may use back() directly. A trailing
// dot yields a final empty part, and the parts are views into `s`.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = s.find('.', from);
    parts.push_back(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) return parts;
    from = dot + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is tolerated, so "1.2.3.4." is valid. With two, an empty part remains and
  // ipv4_number() refuses it.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (const auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  // The last number fills all the bytes that the others leave. For "127.1" the limit is 2^24 and
  // the address is 1 + (127 << 24), that is 127.0.0.1. A single number may use the full 32 bits,
  // and the saturated value 2^32 just misses.
  const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// ---- IPv6 ----

Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint32_t, 8> address{};
  size_t piece = 0;
  // Index of the piece after the "::", which itself takes up one zero piece. It is also the mark
  // that a "::" was seen, as a second one is an error.
  std::optional<size_t> compress;
  size_t p = 0;
  auto c = [&](size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };
  const auto bad = [] { return fail("invalid IPv6 address"); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return bad();
    if (c(p) == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && c(p) != -1 && ascii_hex(static_cast<char>(c(p)))) {
      value = value * 0x10 + static_cast<uint32_t>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    // The digits before the dot were read as hexadecimal, so p goes back and they are read again
    // as decimal. The IPv4 tail fills two pieces, hence the limit on `piece`.
    if (c(p) == '.') {
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (c(p) != -1) {
        std::optional<uint32_t> v4;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (c(p) == -1 || !ascii_digit(static_cast<char>(c(p)))) return bad();
        while (c(p) != -1 && ascii_digit(static_cast<char>(c(p)))) {
          const auto number = static_cast<uint32_t>(c(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return bad();
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return bad();
          ++p;
        }
        address[piece] = address[piece] * 0x100 + *v4;
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon at the end would promise a piece that does not come.
      if (c(p) == -1) return bad();
    } else if (c(p) != -1) {
      return bad();
    }
    address[piece] = value;
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, so that zeros fill the gap. For
    // "::1", piece is 2 and compress is 1, so one swap takes the 1 from index 1 to index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  std::array<uint16_t, 8> out{};
  // Nothing is lost: a piece is at most four hexadecimal digits or two numbers up to 255.
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint16_t>(address[i]);
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  size_t best = 8, best_len = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from a length of 1 rules out single zeros, and the strict comparison keeps the
    // first of equally long runs. If no run qualifies, best stays 8 and matches no index.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // In the middle, the piece before has already written one colon: 1,0,0,0,0,0,0,1 gives "1:",
      // then ":", then "1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- domains ----

// UTS #46 ToASCII as the standard asks for it with beStrict false: no hyphen
// or length checks, no STD3 rules, nontransitional, with the Bidi and joiner
// checks. ICU reports the checks the standard leaves out as errors of their
// own, which are not failures here.
Result<std::string> uts46_to_ascii(std::string_view domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened on the first call and shared by later ones. If opening fails, the null pointer stays
  // and every later call fails as well.
  static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status),
      &uidna_close);
  if (!idna) return fail("invalid international domain name");
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (domain.size() > 0x7FFFFFFF / 4) return fail("invalid international domain name");
  std::string out(domain.size() * 4 + 16, '\0');
  for (int round = 0; round < 2; ++round) {
    // ICU functions do nothing when handed a failed status, so the overflow of the first round
    // must be cleared before the second.
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                             out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second round has enough room.
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    // Invalid names are reported in info.errors while the status stays successful, so both have to
    // be checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail("invalid international domain name");
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return fail("invalid international domain name");
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII with no Punycode label: what UTS #46 would do comes down to lower case.
  bool simple = true;
  for (size_t i = 0; i < domain.size() && simple; ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) simple = false;
    const bool label_start = i == 0 || domain[i - 1] == '.';
    // "xn--" counts only at the start of a label and in either case. Such labels go to ICU,
    // because their Punycode has to be validated.
    if (label_start && i + 4 <= domain.size() && ascii_lower(domain[i]) == 'x' && ascii_lower(domain[i + 1]) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-')
      simple = false;
  }
  std::string ascii;
  if (simple) {
    ascii.reserve(domain.size());
    for (const char c : domain) ascii += ascii_lower(c);
  } else {
    auto r = uts46_to_ascii(domain);
    if (!r) return r;
    ascii = std::move(*r);
  }
  // Mapping can remove everything, for example when the name is a lone soft hyphen.
  if (ascii.empty()) return fail("empty host");
  // Checked on the result rather than the input, since mapping can produce forbidden characters: a
  // full-width percent sign becomes "%".
  for (const char c : ascii) {
    if (forbidden_domain_code_point(c)) return fail("invalid domain character");
  }
  return ascii;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes of 0x80 and up as
    // well.
    const auto b = static_cast<unsigned char>(ch);
    if (in_set(b, set)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode_append(out, text, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or not hexadecimal is copied as it stands: "%4" and "%zz" stay
    // unchanged. The result may hold any bytes, including NUL and invalid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && ascii_hex(text[i + 1]) && ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  // Brackets mean IPv6 for every scheme, so this comes before the split into special and opaque
  // hosts.
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return fail("invalid IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return error_of(v6);
    return serialize_ipv6(*v6);
  }
  if (!special) {
    for (const char c : input) {
      if (forbidden_host_code_point(c)) return fail("invalid domain character");
    }
    return percent_encode(input, EncodeSet::c0_control);
  }
  if (input.empty()) return fail("empty host");
  // Decoding comes before the domain mapping, so "ex%61mple" and "example" are the same host.
  // Bytes that do not form UTF-8 are replaced before ICU sees them.
  const std::string domain = text::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace varno::url
