// Web addresses read and written back as browsers read them: the URL Standard's
// parser (host parsing with IDNA and percent-decoding, IPv4 and IPv6 hosts, the
// special schemes' default ports, dot segments, its percent-encode sets) and its
// serialiser. Every address the program judges goes through here, so that what
// the web view hands over and what the program decides on are read alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno::url {

// The URL record. Components hold their percent-encoded text.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  // serialised: a domain, an IPv4 or "[IPv6]" address, an opaque host, or ""
  std::optional<uint16_t> port;     // none for no port and for the scheme's default port
  std::vector<std::string> path;    // the segments, unless the path is opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query, fragment;

  bool special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }

  // What the web platform's URL object reports.
  std::string href() const;
  std::string origin() const;    // "null" for an opaque origin
  std::string protocol() const;  // "https:"
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;  // "?…", or "" for no or an empty query
  std::string hash() const;    // "#…", or "" for no or an empty fragment
};

// `input` as the standard parses it, against `base` when it is relative.
// Bytes that are not UTF-8 count as U+FFFD.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The scheme's default port, for the special schemes that have one.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };
// Bytes of `text` in `set` (and every byte that is not ASCII) written as "%XX".
std::string percent_encode(std::string_view text, EncodeSet set);
void percent_encode_append(std::string& out, std::string_view text, EncodeSet set);
std::string percent_decode(std::string_view text);

// A host as the host parser reads it (special: a domain or an IP address;
// otherwise an opaque host), serialised.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace varno::url
