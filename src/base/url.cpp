// The URL Standard's basic URL parser (without the setters' state override)
// and its serialiser. The parser walks bytes of UTF-8: every character it
// compares against is ASCII, and percent-encoding a character's UTF-8 bytes
// one by one gives what encoding the character does.
#include "base/url.hpp"

#include <array>
#include <cstddef>

#include "base/text.hpp"

namespace varno::url {
namespace {
using text::ascii_iequals;
using text::ascii_lower;

// "file" counts as special but has no default port, so it carries -1, which default_port() turns
// into nullopt. Both lookups compare names exactly, so a scheme must already be in lower case, as
// the parser leaves it.
constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial = {{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

// Input bytes are widened through unsigned char to 0..255, so -1 cannot be mistaken for a byte,
// not even 0xFF.
constexpr int kEof = -1;

constexpr bool ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The path state asks this of a segment it has already percent-encoded. "%" is not in the path
// set, so a "%2e" from the input arrives intact and still counts as a dot.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }
// What follows the two characters must end the segment: "C:/x" and a bare "C:" qualify, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

void shorten(Url& u) {
  if (u.scheme == "file" && u.path.size() == 1 && normalized_windows_drive_letter(u.path[0])) return;
  if (!u.path.empty()) u.path.pop_back();
}

// The caller must rule out kEof first: cast to char it would become the byte 0xFF and be appended
// as "%FF".
void encode_into(std::string& out, int c, EncodeSet set) {
  const char ch = static_cast<char>(c);
  percent_encode_append(out, std::string_view(&ch, 1), set);
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines
// anywhere, as the standard's first steps say.
std::string preprocess(std::string_view raw) {
  const std::string text = text::utf8_lossy(raw);
  // This is a view into `text`, which therefore has to stay alive until the copy into `out` is
  // done.
  std::string_view s = text;
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash, file_host,
  path_start, path, opaque_path, query, fragment,
};

// "?" starts the query and "#" the fragment, from every state that may end in one.
bool begin_query_or_fragment(Url& u, State& state, int c) {
  if (c == '?') {
    u.query = "";
    state = State::query;
    return true;
  }
  if (c == '#') {
    u.fragment = "";
    state = State::fragment;
    return true;
  }
  return false;
}

// Callers have already taken over the base's scheme, so the copied port still obeys the rule that
// a default port is stored as none.
void take_authority(Url& u, const Url& base) {
  u.username = base.username;
  u.password = base.password;
  u.host = base.host;
  u.port = base.port;
}

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return port < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(port));
  }
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return true;
  }
  return false;
}

bool Url::special() const { return is_special_scheme(scheme); }

// A state machine: each pass hands one byte to the current state, which may collect it in
// `buffer`, write a component, change the state or move `p`. A "--p" cancels the loop's "++p", so
// the next state sees the same byte again. Errors return at once, so a half-filled record never
// reaches the caller.
Result<Url> parse(std::string_view raw, const Url* base) {
  const std::string in = preprocess(raw);
  const auto n = static_cast<ptrdiff_t>(in.size());
  // Positions outside the input read as kEof, so lookaheads such as at(p + 1) need no bounds check
  // of their own.
  auto at = [&](ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[static_cast<size_t>(i)]) : kEof; };

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  // The loop runs to n inclusive. The extra pass with kEof lets a state finish what it has
  // collected, such as the last path segment. A state that steps back at the end still hands kEof
  // on: p drops to n - 1 and the loop brings it back to n.
  for (ptrdiff_t p = 0; p <= n; ++p) {
    const int c = at(p);
    // Taken before the switch, so it is out of date within a case that sets url.scheme itself.
    const bool special = url.special();
    // "/" and, for special schemes, "\" end a segment or an authority.
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        if (ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // Until the colon is seen the scheme exists only in `buffer`, so falling back to
          // no_scheme has nothing to undo in the record.
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // The loop's increment makes this 0. For "a/b", "a" was collected as a possible scheme
          // and "/" refuted it, so the whole input is read again as relative.
          p = -1;
        }
        break;

      case State::no_scheme:
        if (!base) return fail("relative URL without a base");
        // An opaque path has no segments to resolve against, so only a new fragment can be applied
        // to such a base.
        if (base->has_opaque_path()) {
          if (c != '#') return fail("relative URL with a cannot-be-a-base base");
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::fragment;
        } else {
          state = base->scheme == "file" ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        // Asks afresh instead of using `special`, which was computed while url.scheme was still
        // empty.
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::relative_slash;
        } else {
          take_authority(url, *base);
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(url, state, c) && c != kEof) {
            url.query.reset();
            shorten(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // Only the authority is inherited here. url.path is still empty, so "/c" replaces the
          // base's whole path.
          take_authority(url, *base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" gives the username "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first ":" separates username from password. Later ones are in the userinfo
            // set and end up as "%3A" in the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                        EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          // Goes back to just before the first byte after the last "@", so that the host state
          // reads it anew. For "u:p@h/" the buffer is "h" at "/", p drops by 2, and the increment
          // lands on "h". This relies on `buffer` holding exactly one byte for each input byte
          // since that "@".
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Within brackets a colon is part of an IPv6 address, not the start of a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return error_of(host);
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, special);
          if (!host) return error_of(host);
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Tested after each digit, so the value is at most 655359 here and cannot wrap,
              // however many digits follow.
              if (port > 65535) return fail("invalid port number");
            }
            // Schemes without a default port give nullopt, which equals no number, so their port
            // is kept.
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!begin_query_or_fragment(url, state, c) && c != kEof) {
            url.query.reset();
            // An input that starts with a drive letter, such as "D:/x", replaces the base's path
            // altogether. Otherwise only the last segment goes.
            if (!starts_with_windows_drive_letter(std::string_view(in).substr(static_cast<size_t>(p)))) {
              shorten(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(std::string_view(in).substr(static_cast<size_t>(p))) &&
                !base->path.empty() && normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // `buffer` is deliberately kept in this branch: the path state takes it over and pushes
          // it as a segment when it sees the delimiter again.
          if (windows_drive_letter(buffer)) {
            // "file://C:/" : the drive letter is the path's first segment
            state = State::path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return error_of(host);
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (!begin_query_or_fragment(url, state, c) && c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            shorten(url);
            // A dot segment at the very end leaves a trailing slash: "/a/b/.." becomes {"a", ""},
            // that is "/a/". Followed by a slash, as in "/a/b/../c", it adds nothing and the
            // result is "/a/c".
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // "C|" is stored as "C:", the form that shorten() and the drive checks on a base's
            // path look for.
            if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          begin_query_or_fragment(url, state, c);
        } else {
          encode_into(buffer, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (!begin_query_or_fragment(url, state, c) && c != kEof) {
          encode_into(*url.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != kEof) {
          encode_into(*url.query, c, special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        // A further "#" is ordinary text here, as it is not in the fragment set.
        if (c != kEof) encode_into(*url.fragment, c, EncodeSet::fragment);
        break;
    }
  }
  return url;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  // Otherwise each segment brings its own leading slash: {"a", ""} gives "/a/", and no segments
  // give "".
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// A bare "?" or "#" gives "" here, though href() still writes it.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      // A password without a username keeps its colon, as in ":p@".
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without it "//" would read back as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    std::string out = scheme + "://" + hostname();
    if (port) out += ":" + std::to_string(*port);
    return out;
  }
  return "null";
}

}  // namespace varno::url
