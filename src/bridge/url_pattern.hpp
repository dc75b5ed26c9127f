// Address patterns of the permission table (the URL Pattern form of the web
// platform) and glob patterns for window and web view labels.
//
// Only the pattern syntax the table needs is taken: literal text, "*" and
// ":name" groups, "\" escapes. Anything else (regular-expression groups, "{}"
// groups, modifiers, relative patterns) is refused when the pattern is made,
// so a table entry can never quietly mean something other than it says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno::bridge {

// A URL split the way the web platform's URL parser reports it: the scheme
// without ":", an empty port for a special scheme's default port, "/" for an
// empty path of a special scheme, search and hash without "?" and "#".
struct UrlParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Fails for a text that is not an absolute URL (or a special scheme without host).
Result<UrlParts> url_parts(std::string_view url);

class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const UrlParts& url) const;
  bool matches(std::string_view url) const;

  // The component patterns as the pattern was read ("*" where it leaves a
  // component open, "" where it fixes it empty).
  struct Components {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
  };
  const Components& components() const { return text_; }

 private:
  struct Token {
    enum Kind { literal, any, segment } kind;
    std::string text;  // the literal
  };
  using Compiled = std::vector<Token>;
  static Result<Compiled> compile(std::string_view component);
  static bool match(const Compiled& tokens, size_t t, std::string_view input, char separator);

  Components text_;
  Compiled protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

// Shell-style glob for labels: "*" any run, "?" one character, "[...]" a
// class ("[!...]" its complement, "a-z" ranges).
class Glob {
 public:
  static Result<Glob> parse(std::string_view pattern);
  bool matches(std::string_view label) const;

 private:
  static bool match(std::string_view p, std::string_view s);
  std::string source_;
};

}  // namespace varno::bridge
