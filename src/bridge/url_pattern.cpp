/*
 * Matches URLs against patterns written as one string, and window or web view labels against
 * shell-style globs. UrlPattern::parse splits the text into eight components, compiles each into
 * tokens and rewrites the fixed text the way the URL parser would. A URL is split by url_parts
 * into the same eight components, and all of them must match. Glob::parse only checks that classes
 * are closed and keeps the source, which Glob::match then reads directly and relies on having been
 * checked.
 */
#include "bridge/url_pattern.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"
#include "base/url.hpp"

namespace varno::bridge {
namespace {

// The port a URL leaves out for a special scheme ("" for file, which has
// none); none for other schemes.
std::optional<std::string> default_port(std::string_view scheme) {
  // Callers also use the mere presence of a result as the test for a special scheme: "https" gives
  // "443", "file" gives an empty string, and both count as special.
  if (!url::is_special_scheme(scheme)) return std::nullopt;
  const auto port = url::default_port(scheme);
  return port ? std::to_string(*port) : std::string();
}

bool name_char(char c, bool first) {
  // Digits are excluded only in first place. That is what tells the port in "host:8080" from a
  // group such as ":id".
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  return alpha || (!first && c >= '0' && c <= '9');
}

// Position of the first unescaped character of `stops` at or after `from`.
// A ":" that starts a group name is part of the pattern, never a delimiter.
bool delimiter_at(std::string_view s, size_t i, std::string_view stops) {
  if (stops.find(s[i]) == std::string_view::npos) return false;
  return !(s[i] == ':' && i + 1 < s.size() && name_char(s[i + 1], true));
}

// Position of the first unescaped delimiter of `stops` at or after `from`.
size_t find_unescaped(std::string_view s, std::string_view stops, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Together with the loop's own step this skips the backslash and the character it escapes.
      ++i;
      continue;
    }
    if (delimiter_at(s, i, stops)) return i;
  }
  return std::string_view::npos;
}

size_t rfind_unescaped(std::string_view s, char stop) {
  // Scans forward although the last match is wanted, because whether a character is escaped can
  // only be told from what stands before it.
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (delimiter_at(s, i, std::string_view(&stop, 1))) found = i;
  }
  return found;
}

// The constructor string's states, in URL order.
enum State { protocol, authority, username, password, hostname, port, pathname, search, hash, done };

}  // namespace

Result<UrlParts> url_parts(std::string_view text) {
  auto u = url::parse(text);
  if (!u) return fail("not a URL");
  const auto search = u->search(), hash = u->hash();
  // Query and fragment are stored without their "?" and "#", as parse stores them for a pattern:
  // "?a=1" becomes "a=1".
  return UrlParts{.protocol = u->scheme,
                  .username = u->username,
                  .password = u->password,
                  .hostname = u->hostname(),
                  .port = u->port_text(),
                  .pathname = u->pathname(),
                  .search = search.empty() ? search : search.substr(1),
                  .hash = hash.empty() ? hash : hash.substr(1)};
}

Result<UrlPattern::Compiled> UrlPattern::compile(std::string_view c) {
  Compiled out;
  auto literal = [&out](char ch) {
    if (out.empty() || out.back().kind != Token::literal) out.push_back({Token::literal, {}});
    out.back().text.push_back(ch);
  };
  for (size_t i = 0; i < c.size(); ++i) {
    const char ch = c[i];
    if (ch == '\\') {
      if (i + 1 == c.size()) return fail("a pattern ends in an escape");
      // The escaped character joins the literal whatever it is, so "\*" stands for a real star.
      literal(c[++i]);
    } else if (ch == '*') {
      out.push_back({Token::any, {}});
    } else if (ch == ':') {
      if (i + 1 == c.size() || !name_char(c[i + 1], true)) return fail("a group has no name");
      while (i + 1 < c.size() && name_char(c[i + 1], false)) ++i;
      // The group's name is read past and dropped; matching needs only its place, so ":id" and
      // ":x" compile alike.
      out.push_back({Token::segment, {}});
    } else if (ch == '(' || ch == ')' || ch == '{' || ch == '}' || ch == '+' || ch == '?') {
      // Refused, so a pattern that uses this syntax fails to parse and does not match such a
      // character literally. An escaped one never gets here.
      return fail(std::string("pattern syntax not supported: ") + ch);
    } else {
      literal(ch);
    }
  }
  return out;
}

// Matches tokens from t on against all of input, going one call deeper per token and trying longer
// pieces when the rest fails. A separator of 0 means the component has none.
bool UrlPattern::match(const Compiled& tokens, size_t t, std::string_view input, char separator) {
  // Input left over after the last token is a mismatch, so the pattern "/a" does not match "/a/b".
  if (t == tokens.size()) return input.empty();
  const Token& token = tokens[t];
  switch (token.kind) {
    case Token::literal:
      return input.starts_with(token.text) &&
             match(tokens, t + 1, input.substr(token.text.size()), separator);
    case Token::any:
      // Starts at 0 and includes the full size: a star may match nothing or everything, and it
      // crosses separators.
      for (size_t k = 0; k <= input.size(); ++k) {
        if (match(tokens, t + 1, input.substr(k), separator)) return true;
      }
      return false;
    case Token::segment:
      // A group takes at least one character and stops at a separator. For ":id/x" on "12/x", k =
      // 1 leaves "2/x" and fails, k = 2 leaves "/x" and matches.
      for (size_t k = 1; k <= input.size(); ++k) {
        if (separator != 0 && input[k - 1] == separator) return false;
        if (match(tokens, t + 1, input.substr(k), separator)) return true;
      }
      return false;
  }
  return false;
}

// Works in two stages: the text is cut at its delimiters into result, where an unset entry means
// the component was not written, then every component is compiled and its fixed text rewritten.
Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  UrlPattern p;
  std::array<std::optional<std::string>, done> result;

  const size_t colon = find_unescaped(text, ":/?#");
  // The first delimiter has to be the scheme's colon; "/path" stops at its slash and is refused.
  if (colon == std::string_view::npos || text[colon] != ':' || colon == 0) {
    return fail("a pattern without a scheme needs a base address");
  }
  // The scheme decides which default port, path and encoding apply below, so it cannot be a
  // wildcard: "*://host" fails here.
  if (text.substr(0, colon).find_first_of("*:\\") != std::string_view::npos) {
    return fail("a pattern's scheme must be written out");
  }
  result[protocol] = text::ascii_lower(text.substr(0, colon));
  const bool special = default_port(*result[protocol]).has_value();

  // Components skipped on the way to a later one are fixed empty; those after
  // the last one written stay open (the rules of the constructor string).
  State state = protocol;
  auto change = [&](State to) {
    if (to != done) {
      if (state <= password && to >= port && !result[hostname]) result[hostname] = "";
      if (state <= hostname && to >= pathname && !result[port]) result[port] = "";
      if (state <= port && to >= search && !result[pathname]) result[pathname] = special ? "/" : "";
      if (state <= pathname && to == hash && !result[search]) result[search] = "";
    }
    state = to;
  };

  std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    change(authority);
    rest.remove_prefix(2);
    // npos is the largest size_t, so min turns "not found" into the end of the text.
    const size_t end = std::min(find_unescaped(rest, "/?#"), rest.size());
    std::string_view auth = rest.substr(0, end);
    rest.remove_prefix(end);
    const size_t at = find_unescaped(auth, "@");
    if (at != std::string_view::npos) {
      const std::string_view info = auth.substr(0, at);
      const size_t sep = find_unescaped(info, ":");
      change(username);
      result[username] = info.substr(0, sep);
      if (sep != std::string_view::npos) {
        change(password);
        result[password] = info.substr(sep + 1);
      }
      auth.remove_prefix(at + 1);
    }
    change(hostname);
    const size_t close = rfind_unescaped(auth, ']');
    size_t port_at = rfind_unescaped(auth, ':');
    // A colon before the closing bracket belongs to an IPv6 address. In "[::1]" the last colon is
    // at 2 and the bracket at 4, so there is no port; in "[::1]:8080" the colon at 5 starts one.
    if (port_at != std::string_view::npos && close != std::string_view::npos && port_at < close) {
      port_at = std::string_view::npos;
    }
    // The URL parser lowers the host of a special scheme, so the pattern must do the same to meet
    // it. With no port, port_at is npos and substr takes everything.
    result[hostname] = special ? text::ascii_lower(auth.substr(0, port_at)) : std::string(auth.substr(0, port_at));
    if (port_at != std::string_view::npos) {
      change(port);
      result[port] = auth.substr(port_at + 1);
    }
  } else if (special) {
    // Without this, "https:" followed directly by a path would be read as an address with an empty
    // host.
    return fail("a pattern of a special scheme needs an authority");
  }

  if (!rest.empty() && rest[0] != '?' && rest[0] != '#') {
    const size_t end = std::min(find_unescaped(rest, "?#"), rest.size());
    change(pathname);
    result[pathname] = rest.substr(0, end);
    // Only a scheme was written, as in "varno:". The path is fixed as empty, and change fixes host
    // and port as empty too, so the pattern does not match every address of that scheme.
    rest.remove_prefix(end);
  } else if (rest.empty() && state == protocol) {
    change(pathname);
    result[pathname] = "";
  }
  if (rest.starts_with("?")) {
    const size_t end = std::min(find_unescaped(rest, "#", 1), rest.size());
    change(search);
    // The "?" at position 0 is left out, hence end - 1 characters from position 1.
    result[search] = rest.substr(1, end - 1);
    rest.remove_prefix(end);
  }
  if (rest.starts_with("#")) {
    change(hash);
    result[hash] = rest.substr(1);
  }
  change(done);

  // A component that was not written becomes "*", while one set to an empty string matches only an
  // empty one.
  auto value = [&](State s) { return result[s] ? *result[s] : std::string("*"); };
  p.text_ = {value(protocol), value(username), value(password), value(hostname),
             value(port),     value(pathname), value(search),   value(hash)};
  // The URL parser drops a scheme's default port, so a pattern ending in ":443" for https has to
  // mean an empty port, or it would match nothing.
  if (special && p.text_.port == *default_port(p.text_.protocol)) p.text_.port.clear();

  const auto& c = p.text_;
  auto protocol_r = compile(c.protocol);
  auto username_r = compile(c.username);
  auto password_r = compile(c.password);
  auto hostname_r = compile(c.hostname);
  auto port_r = compile(c.port);
  auto pathname_r = compile(c.pathname);
  auto search_r = compile(c.search);
  auto hash_r = compile(c.hash);
  // Checked in URL order, so with several bad components the error is that of the first.
  for (auto* r : {&protocol_r, &username_r, &password_r, &hostname_r, &port_r, &pathname_r, &search_r, &hash_r}) {
    if (!*r) return fail(r->error().text);
  }
  // Fixed text is written as the URL parser writes that component, so that a
  // pattern's "/p[1] x" or "ÑANDÚ.test" meets the address it names.
  const bool with_authority = result[hostname].has_value() && text.substr(colon + 1).starts_with("//");
  // Rewrites literal tokens only and has to run after compile: encoding the raw text would turn a
  // "{" into "%7B" and hide unsupported syntax. Path text "/a b*" ends up as the literal "/a%20b"
  // and an any token. text_ keeps the spelling from before this step.
  auto canonical = [](Compiled& tokens, auto&& write) {
    for (auto& t : tokens) {
      if (t.kind == Token::literal) t.text = write(t.text);
    }
  };
  using url::EncodeSet;
  canonical(*username_r, [](const std::string& t) { return url::percent_encode(t, EncodeSet::userinfo); });
  canonical(*password_r, [](const std::string& t) { return url::percent_encode(t, EncodeSet::userinfo); });
  canonical(*hostname_r, [special](const std::string& t) {
    // ASCII is in lower case already; a fragment such as "1" is no IPv4 address.
    const bool ascii = std::ranges::all_of(t, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) return t;
    auto host = url::parse_host(t, special);
    // A piece of a host may not be a valid host by itself; its text then stays as written.
    return host ? *host : t;
  });
  canonical(*pathname_r, [&](const std::string& t) {
    // A path with neither a special scheme nor an authority is opaque to the URL parser, which
    // encodes little more than control characters there, so a space stays a space.
    return url::percent_encode(t, special || with_authority ? EncodeSet::path : EncodeSet::c0_control);
  });
  canonical(*search_r, [special](const std::string& t) {
    return url::percent_encode(t, special ? EncodeSet::special_query : EncodeSet::query);
  });
  canonical(*hash_r, [](const std::string& t) { return url::percent_encode(t, EncodeSet::fragment); });

  p.protocol_ = std::move(*protocol_r);
  p.username_ = std::move(*username_r);
  p.password_ = std::move(*password_r);
  p.hostname_ = std::move(*hostname_r);
  p.port_ = std::move(*port_r);
  p.pathname_ = std::move(*pathname_r);
  p.search_ = std::move(*search_r);
  p.hash_ = std::move(*hash_r);
  return p;
}

bool UrlPattern::matches(const UrlParts& u) const {
  const bool special = default_port(u.protocol).has_value();
  // A group in a host stops at a dot. In a path it stops at "/" for special schemes only: with
  // https, "/a/:id" matches "/a/7" but not "/a/7/b", while with a scheme that is not special it
  // matches both.
  return match(protocol_, 0, u.protocol, 0) && match(username_, 0, u.username, 0) &&
         match(password_, 0, u.password, 0) && match(hostname_, 0, u.hostname, '.') &&
         match(port_, 0, u.port, 0) && match(pathname_, 0, u.pathname, special ? '/' : 0) &&
         match(search_, 0, u.search, 0) && match(hash_, 0, u.hash, 0);
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parts = url_parts(url);
  // Text that is not a URL matches no pattern, not even one made of stars.
  return parts && matches(*parts);
}

Result<Glob> Glob::parse(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    size_t first = i + 1;
    if (first < pattern.size() && pattern[first] == '!') ++first;
    // Searches from one past the first member, so a "]" in that place counts as a member: "[]a]"
    // closes at 3, and "[]" is unclosed. match finds the end by the same rule.
    const size_t close = pattern.find(']', first + 1);
    if (close == std::string_view::npos) return fail("unclosed class in a label pattern");
    // Jumps to the end of the class, so a "[" inside it does not open another.
    i = close;
  }
  Glob g;
  g.source_ = pattern;
  return g;
}

bool Glob::matches(std::string_view label) const { return match(source_, label); }

bool Glob::match(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    const char c = p[0];
    if (c == '*') {
      p.remove_prefix(1);
      // Tries each possible length for the star, none included: "main-*" matches "main-" as well
      // as "main-2".
      for (size_t k = 0; k <= s.size(); ++k) {
        if (match(p, s.substr(k))) return true;
      }
      return false;
    }
    // Comes after the star case, since a star is the one element that can match an empty rest.
    if (s.empty()) return false;
    if (c == '?') {
      // one character, not one byte: labels may be UTF-8
      size_t n = 1;
      while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
      p.remove_prefix(1);
      s.remove_prefix(n);
      continue;
    }
    if (c == '[') {
      // "]" right after "[" or "[!" is a member, as shells read it
      size_t i = 1;
      const bool negate = i < p.size() && p[i] == '!';
      if (negate) ++i;
      // parse has made sure that a closing bracket is there, so close is a real position and the
      // substr calls below stay within p.
      const size_t close = p.find(']', i + 1);
      const std::string_view set = p.substr(i, close - i);
      bool in = false;
      for (size_t k = 0; k < set.size(); ++k) {
        // A "-" makes a range only with a member on both sides; in "[a-]" it stands for itself.
        if (k + 2 < set.size() && set[k + 1] == '-') {
          in = in || (s[0] >= set[k] && s[0] <= set[k + 2]);
          k += 2;
        } else {
          in = in || s[0] == set[k];
        }
      }
      // Fails when a plain class lacks the character or a negated one has it: "[!a-c]" refuses
      // "b", where both flags are true, and accepts "d".
      if (in == negate) return false;
      p.remove_prefix(close + 1);
      s.remove_prefix(1);
      continue;
    }
    if (c != s[0]) return false;
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  // The pattern is used up, so a label with characters left is a mismatch; an empty pattern
  // matches only an empty label.
  return s.empty();
}

}  // namespace varno::bridge
