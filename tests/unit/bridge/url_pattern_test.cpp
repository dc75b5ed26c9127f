// Address patterns read and matched as the web platform's URL patterns are,
// for the forms the permission table uses; label globs.
#include <gtest/gtest.h>

#include "bridge/url_pattern.hpp"

namespace varno::bridge {
namespace {

// Each row gives a pattern and the eight components it should split into, where "*" leaves a
// component open and "" accepts only an empty one. Port 443 comes back as "" because it is the
// https default, while 8443 is kept. In "u:1@" the colon splits user from password since no name
// can start with a digit, but ":pw" reads as a named group, so the username becomes "u:pw" and the
// password stays open.
TEST(UrlPattern, ComponentsLeftOpenOrFixedEmpty) {
  struct Case {
    const char* pattern;
    // The rows fill this by position, so their strings must follow the order listed here.
    UrlPattern::Components want;  // protocol, username, password, hostname, port, pathname, search, hash
  };
  const std::vector<Case> cases = {
      // the host is followed by a path: the port between them is fixed empty
      {"https://varno.test/*", {"https", "*", "*", "varno.test", "", "/*", "*", "*"}},
      {"https://varno.test:443/*", {"https", "*", "*", "varno.test", "", "/*", "*", "*"}},
      {"https://varno.test:8443/*", {"https", "*", "*", "varno.test", "8443", "/*", "*", "*"}},
      // nothing after the host: the rest stays open
      {"http://*", {"http", "*", "*", "*", "*", "*", "*", "*"}},
      {"https://*", {"https", "*", "*", "*", "*", "*", "*", "*"}},
      {"mailto:*", {"mailto", "*", "*", "", "", "*", "*", "*"}},
      {"tel:*", {"tel", "*", "*", "", "", "*", "*", "*"}},
      {"https://VARNO.test/a?q#h", {"https", "*", "*", "varno.test", "", "/a", "q", "h"}},
      {"https://u:1@varno.test/", {"https", "u", "1", "varno.test", "", "/", "*", "*"}},
      // ":name" is a group even where a delimiter could be
      {"https://u:pw@varno.test/", {"https", "u:pw", "*", "varno.test", "", "/", "*", "*"}},
      {"https://varno.test?x", {"https", "*", "*", "varno.test", "", "/", "x", "*"}},
  };
  for (const auto& c : cases) {
    const auto p = UrlPattern::parse(c.pattern);
    // The fatal check ends the whole test, because the lines below read through p, which holds
    // only an error when parsing failed.
    ASSERT_TRUE(p) << c.pattern << ": " << p.error().text;
    const auto& got = p->components();
    // Non-fatal checks from here on, so one wrong component does not hide the others of the same
    // row.
    EXPECT_EQ(got.protocol, c.want.protocol) << c.pattern;
    EXPECT_EQ(got.username, c.want.username) << c.pattern;
    EXPECT_EQ(got.password, c.want.password) << c.pattern;
    EXPECT_EQ(got.hostname, c.want.hostname) << c.pattern;
    EXPECT_EQ(got.port, c.want.port) << c.pattern;
    EXPECT_EQ(got.pathname, c.want.pathname) << c.pattern;
    EXPECT_EQ(got.search, c.want.search) << c.pattern;
    EXPECT_EQ(got.hash, c.want.hash) << c.pattern;
  }
}

TEST(UrlPattern, ServiceHostPattern) {
  const auto p = UrlPattern::parse("https://varno.test/*");
  ASSERT_TRUE(p);
  const std::vector<std::pair<const char*, bool>> cases = {
      {"https://varno.test", true},  // an origin: its path is "/"
      {"https://varno.test/", true},
      {"https://varno.test:443/app/", true},  // the default port is no port
      {"https://VARNO.test/app/", true},
      {"https://user:pw@varno.test/app/?q=1#frag", true},
      {"https://varno.test/app/otra?f[x]=1#a#b", true},  // the engine's own forms
      {"https://varno.test/p[1]|^/%", true},
      {"https://VARNO%2Etest/", true},
      {"https://xn--vrno-loa.test/", false},
      {"https://varno.test:8443/", false},
      {"https://www.varno.test/", false},
      {"http://varno.test/", false},
      {"wss://varno.test/", false},
      {"https://varno.test.example/", false},
      {"https://evil.test/varno.test/", false},
      {"https://", false},
      {"null", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(p->matches(std::string_view(url)), want) << url;
}

TEST(UrlPattern, OpenerScopePatterns) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"mailto:*", "mailto:soporte@varno.test", true},
      {"mailto:*", "https://varno.test/", false},
      {"tel:*", "tel:+34900000000", true},
      {"http://*", "http://example.org:8080/a?b#c", true},
      {"http://*", "https://example.org/", false},
      {"https://*", "https://example.org/", true},
      {"https://*", "file:///etc/passwd", false},
      {"https://*", "https://example.org/?q=a|b", true},
      {"https://*", "https://example.org/p[1]^x", true},
      {"https://*", "https://exa mple.org/", false},
      {"mailto:*", "mailto:a|b@example.org", true},
      // fixed text is written as the URL parser writes it
      {"https://example.org/a b/*", "https://example.org/a%20b/c", true},
      {"https://ñandú.test/*", "https://xn--and-6ma2c.test/", true},
      {"https://*.varno.test/*", "https://a.varno.test/x", true},
      {"https://*.varno.test/*", "https://varno.test/x", false},
      {"https://:sub.varno.test/*", "https://a.b.varno.test/", false},  // a named group is one label
      {"https://:sub.varno.test/*", "https://a.varno.test/", true},
  };
  for (const auto& [pattern, url, want] : cases) {
    const auto p = UrlPattern::parse(pattern);
    ASSERT_TRUE(p) << pattern;
    EXPECT_EQ(p->matches(std::string_view(url)), want) << pattern << " " << url;
  }
}

// These must fail to parse rather than be taken as literal text: a pattern without a scheme, a
// regular expression group, "?" and "+" modifiers, a missing "//", a wildcard scheme and a ":"
// with no name after it.
TEST(UrlPattern, SyntaxOutsideTheSupportedFormIsRefused) {
  for (const auto* p : {"/relative/*", "https://varno.test/(\\d+)", "https://varno.test/{a}?", "https://varno.test/:id+",
                        "https:varno.test", "*://varno.test/", "https://varno.test/:"}) {
    EXPECT_FALSE(UrlPattern::parse(p)) << p;
  }
}

// A glob has to cover the whole label and respects case. "*" also takes the empty label, while "?"
// takes exactly one character, so "p?incipal" rejects "pincipal". In "[]]" the first "]" is a
// member of the set and the second closes it.
TEST(Glob, Labels) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"principal", "principal", true}, {"principal", "principal2", false}, {"principal", "Principal", false},
      {"*", "", true},                  {"*", "cualquiera", true},          {"prin*", "principal", true},
      {"*pal", "principal", true},      {"p?incipal", "principal", true},   {"p?incipal", "pincipal", false},
      {"ventana-[0-9]", "ventana-3", true}, {"ventana-[!0-9]", "ventana-3", false}, {"ventana-[!0-9]", "ventana-x", true},
      {"[]]", "]", true},
  };
  for (const auto& [pattern, label, want] : cases) {
    const auto g = Glob::parse(pattern);
    ASSERT_TRUE(g) << pattern;
    EXPECT_EQ(g->matches(label), want) << pattern << " " << label;
  }
  // By the same rule "[!]" is refused: the "]" right after "!" counts as a member, which leaves
  // the set unclosed.
  for (const auto* bad : {"[", "a[b", "[!]"}) EXPECT_FALSE(Glob::parse(bad)) << bad;
}

}  // namespace
}  // namespace varno::bridge
