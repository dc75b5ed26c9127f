// Addresses as the URL Standard reads and writes them; the cases are the
// standard's own examples (its test data) for what the program meets: hosts,
// ports, paths, the percent-encode sets, special and other schemes, failures.
#include <gtest/gtest.h>

#include "base/url.hpp"

namespace varno::url {
namespace {

// One row of a table. `input` goes through parse(), against `base` when there is one, and `href`
// is the exact serialisation expected. A null `href` asks for a refusal, which is not the same as
// an empty string.
struct Case {
  const char* input;
  const char* base;  // nullptr: none
  const char* href;  // nullptr: the parser refuses it
};

// Runs each row through parse() and href(), then parses the result once more. It returns void
// because gtest's ASSERT macros leave the function with a plain return: a failed ASSERT ends the
// remaining rows of that call, while a failed EXPECT lets them go on. Failures are reported at
// lines in here, so each message has to carry the address to tell which row it was.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Declared outside the `if` because parse() below gets a pointer to it; `b` is gone by then.
    std::optional<Url> base;
    if (c.base) {
      auto b = parse(c.base);
      ASSERT_TRUE(b) << c.base;
      base = *b;
    }
    const auto got = parse(c.input, base ? &*base : nullptr);
    // A refused row ends here: there is no value in `got` to write back.
    if (!c.href) {
      EXPECT_FALSE(got) << c.input << " gave " << (got ? got->href() : "");
      continue;
    }
    // The streamed operands are evaluated only when the assertion fails, so error() is not asked
    // of a successful result.
    ASSERT_TRUE(got) << c.input << ": " << got.error().text;
    EXPECT_EQ(got->href(), c.href) << c.input;
    // What is written back reads back the same.
    const auto again = parse(got->href());
    // The second reading has no base, so a relative input such as "../../test.txt" must have come
    // out as a complete address.
    ASSERT_TRUE(again) << got->href();
    EXPECT_EQ(again->href(), got->href());
  }
}

// Hosts of special schemes are percent-decoded before they are mapped and checked, so an encoded
// host can still turn out to be an IPv4 address: "%30%78%63%30%2e%30%32%35%30.01" becomes
// "0xc0.0250.01", where hex c0 is 192, octal 250 is 168 and the last part fills the two bytes
// left, giving 192.168.0.1. Hosts of other schemes keep their case and their escapes.
TEST(Url, Hosts) {
  expect_cases({
      {"http://ExAmPlE.CoM", nullptr, "http://example.com/"},
      {"http://example\t.\norg", nullptr, "http://example.org/"},
      {"https://faß.ExAmPlE/", nullptr, "https://xn--fa-hia.example/"},  // nontransitional
      {"https://☃.net/", nullptr, "https://xn--n3h.net/"},
      {"http://Ｇｏ.com", nullptr, "http://go.com/"},
      {"http://www.foo。bar.com", nullptr, "http://www.foo.bar.com/"},
      {"http://GOO\u200b\u2060\ufeffgoo.com", nullptr, "http://googoo.com/"},
      {"https://%e2%98%83", nullptr, "https://xn--n3h/"},  // percent-decoded, then IDNA
      {"http://%30%78%63%30%2e%30%32%35%30.01", nullptr, "http://192.168.0.1/"},
      {"https://a..b/", nullptr, "https://a..b/"},  // no DNS length or empty-label checks
      {"https://ab--cd.x/", nullptr, "https://ab--cd.x/"},
      {"https://x_y.com/", nullptr, "https://x_y.com/"},
      {"sc://faß.ExAmPlE/", nullptr, "sc://fa%C3%9F.ExAmPlE/"},  // opaque: no IDNA, case kept
      {"non-special://H%4fSt/path", nullptr, "non-special://H%4fSt/path"},
      {"http://example example.com", nullptr, nullptr},
      {"http://Goo%20 goo%7C|.com", nullptr, nullptr},
      {"https://fo%00o.com", nullptr, nullptr},
      {"https://%.com", nullptr, nullptr},
      {"http://%25", nullptr, nullptr},
      {"http://\ufdd0zyx.com", nullptr, nullptr},
      {"https://\ufffd", nullptr, nullptr},
      {"https://xn--/", nullptr, nullptr},  // invalid Punycode
      {"http://a.b.c.xn--pokxncvks", nullptr, nullptr},
      {"https://x|y/", nullptr, nullptr},
      {"https://x^y/", nullptr, nullptr},
      {"sc://]/", nullptr, nullptr},
  });
}

TEST(Url, IpAddresses) {
  expect_cases({
      {"http://192.0x00A80001", nullptr, "http://192.168.0.1/"},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://4294967295", nullptr, "http://255.255.255.255/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://192.168.257", nullptr, "http://192.168.1.1/"},
      {"http://999999999.com", nullptr, "http://999999999.com/"},
      {"http://4294967296", nullptr, nullptr},
      {"http://256.256.256.256", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://1.2.3.08/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},  // ends in a number that is no number
      {"http://0x7f.0.0.0x7g", nullptr, "http://0x7f.0.0.0x7g/"},  // the last part is no number: a domain
      {"http://10.0.0.xn--pokxncvks", nullptr, nullptr},
      {"http://[2001::1]:80", nullptr, "http://[2001::1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]", nullptr, "http://[::d01:4403]/"},
      {"http://[::ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/"},
      {"http://[1:0::]", nullptr, "http://[1::]/"},
      {"non-special://[1:2:0:0:5:0:0:0]/", nullptr, "non-special://[1:2:0:0:5::]/"},
      {"http://[1::2]:3:4", nullptr, nullptr},
      {"http://2001::1]", nullptr, nullptr},
      {"http://[0:1:2:3:4:5:6:7:8]", nullptr, nullptr},
      {"https://[0::0::0]", nullptr, nullptr},
      {"https://[0:1.23.23]", nullptr, nullptr},
      {"http://[::1.2.3.]", nullptr, nullptr},
      {"http://[::%31]", nullptr, nullptr},
      {"http://[www.google.com]/", nullptr, nullptr},
  });
}

// The port is a number, so leading zeros vanish and 80 is then dropped as http's default, while 0
// is kept. The limit is 65535. 4294967377 is 2^32+81: a 32-bit sum that wrapped would take it for
// port 81, so the range has to be checked while the digits are read.
TEST(Url, Ports) {
  expect_cases({
      {"http://f:00000000000000000000080/c", nullptr, "http://f/c"},
      {"http://f:0/c", nullptr, "http://f:0/c"},
      {"https://foo:443/", nullptr, "https://foo/"},
      {"https://foo:80/", nullptr, "https://foo:80/"},
      {"ws://foo:80/", nullptr, "ws://foo/"},
      {"wss://foo:443/", nullptr, "wss://foo/"},
      {"ftp://foo:21/", nullptr, "ftp://foo/"},
      {"sc://h:443/", nullptr, "sc://h:443/"},  // only special schemes have default ports
      {"http://f:/c", nullptr, "http://f/c"},
      {"http://f:999999/c", nullptr, nullptr},
      {"http://f:4294967377/c", nullptr, nullptr},
      {"http://f:b/c", nullptr, nullptr},
      {"http://f: 21 / b ? d # e ", nullptr, nullptr},
      {"non-special://f:999999/c", nullptr, nullptr},
  });
}

// ".." removes the segment before it, an empty one included: "////../.." has three empty segments,
// loses two and ends as "//". At the root it removes nothing. "non-spec:/a/..//path" has no host
// and is left with a path starting with "//", which would read back as a host; the "/." written in
// front prevents that.
TEST(Url, PathsAndDotSegments) {
  expect_cases({
      {"http://example.com/foo/bar/../ton/../../a", nullptr, "http://example.com/a"},
      {"http://example.com/foo/../../..", nullptr, "http://example.com/"},
      {"http://example.com/foo/%2e%2", nullptr, "http://example.com/foo/%2e%2"},
      {"http://example.com/foo/%2e./%2e%2e/.%2e/%2e.bar", nullptr, "http://example.com/%2e.bar"},
      {"http://example.com////../..", nullptr, "http://example.com//"},
      {"http://example.com/foo/.", nullptr, "http://example.com/foo/"},
      {"http://example.com\\\\foo\\\\bar", nullptr, "http://example.com//foo//bar"},
      {"sc://h/a\\b/../c", nullptr, "sc://h/c"},  // "\" is a slash only for special schemes
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"non-spec:/a/..//path", nullptr, "non-spec:/.//path"},
      {"../../test.txt", "http://www.example.com/test", "http://www.example.com/test.txt"},
      {"中/test.txt", "http://www.example.com/test", "http://www.example.com/%E4%B8%AD/test.txt"},
      {"\\\\x\\hello", "http://example.org/foo/bar", "http://x/hello"},
      {"?x", "http://example.org/foo/bar?y#z", "http://example.org/foo/bar?x"},
      {"#i", "sc:sd", "sc:sd#i"},
      {"i", "sc:sd", nullptr},  // no relative address against an opaque path
      {"not a url", nullptr, nullptr},
      {"", nullptr, nullptr},
  });
}

// A "%" without two hex digits after it stays as it is, and decoding resumes at the next
// character, so "%zz%41" gives "%zzA". The NUL row states its length because a string built from a
// bare literal would stop at the zero byte.
TEST(Url, PercentDecoding) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"arranque%2Ejs", "arranque.js"}, {"%2e%2E", ".."},  {"a%20b", "a b"},
      {"100%", "100%"},                 {"%4", "%4"},       {"%zz%41", "%zzA"},
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& r : rows) EXPECT_EQ(percent_decode(r.in), r.out) << r.in;
}

TEST(Url, PercentEncodeSets) {
  expect_cases({
      // the engine's own forms, which the program must take as they come
      {"https://varno.test/app/?q=a|b", nullptr, "https://varno.test/app/?q=a|b"},
      {"https://varno.test/app/otra?f[x]=1", nullptr, "https://varno.test/app/otra?f[x]=1"},
      {"https://x/p[1]|%/x#a#b", nullptr, "https://x/p[1]|%/x#a#b"},
      {"https://x/?q=^{}`\\|'", nullptr, "https://x/?q=^{}`\\|%27"},  // "'" only in special queries
      {"sc://x/?q='", nullptr, "sc://x/?q='"},
      {"https://x/a^b`c{d}e f\"g<h>", nullptr, "https://x/a%5Eb%60c%7Bd%7De%20f%22g%3Ch%3E"},
      {"http://f:21/ b ? d # e ", nullptr, "http://f:21/%20b%20?%20d%20#%20e"},
      {"https://x/#a b`\"<>{}", nullptr, "https://x/#a%20b%60%22%3C%3E{}"},
      {"http://&a:foo(b]c@d:2/", nullptr, "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", nullptr, "http://:%3A%40c@d:2/"},
      {"lolscheme:x x#x x", nullptr, "lolscheme:x x#x%20x"},
      {"non-special:x\u007f\u0080", nullptr, "non-special:x%7F%C2%80"},
      {"https://x/\xff\xfe", nullptr, "https://x/%EF%BF%BD%EF%BF%BD"},  // not UTF-8: U+FFFD
  });
}

TEST(Url, SpecialAndOtherSchemes) {
  expect_cases({
      {"HTTPS://Example.ORG/Path", nullptr, "https://example.org/Path"},
      {"https:example.org", nullptr, "https://example.org/"},
      {"https:/\\/example.org", nullptr, "https://example.org/"},
      {"http:", "https://example.org/foo/bar", nullptr},
      {"mailto:soporte@varno.test?subject=Hola", nullptr, "mailto:soporte@varno.test?subject=Hola"},
      {"tel:+34600000000", nullptr, "tel:+34600000000"},
      {"varno://localhost/index.html", nullptr, "varno://localhost/index.html"},
      {"varno://LOCALHOST/", nullptr, "varno://LOCALHOST/"},
      {"foo://", nullptr, "foo://"},
      {"sc://@/", nullptr, nullptr},
      {"file://localhost/x", nullptr, "file:///x"},
      {"file:///C:/../x", nullptr, "file:///C:/x"},
      {"file://C|/", nullptr, "file:///C:/"},
      {"/c|/foo/bar", "file:///c:/baz/qux", "file:///c:/foo/bar"},
      {"..", "file:///C:/", "file:///C:/"},
      {"https://user:pass@/", nullptr, nullptr},
      {"http://", nullptr, nullptr},
      {"https://", nullptr, nullptr},
  });
}

// A blob address takes the origin of the address in its path, and only for http and https: an ftp
// one, or a path that is no address, gives "null". The default port is left out, so :443
// disappears and :8443 stays.
TEST(Url, Origins) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://varno.test:443/app/", "https://varno.test"},
      {"https://u:p@varno.test:8443/x?y#z", "https://varno.test:8443"},
      {"blob:https://varno.test/0f2a", "https://varno.test"},
      {"blob:https://example.com:443/", "https://example.com"},
      {"blob:ftp://host/path", "null"},
      {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
      {"file:///etc/passwd", "null"},
      {"varno://localhost/index.html", "null"},
      {"data:text/html,hola", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto u = parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->origin(), origin) << input;
  }
}

// Checks the accessors one by one, since a correct href could hide a wrong split. Only the first
// "#" starts the fragment, so the second belongs to it.
TEST(Url, ComponentsAsTheUrlObjectReportsThem) {
  const auto u = parse("HTTPS://ana:x@Varno.Test:8443/a/./b/../c?q=a|b#f#g");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->username, "ana");
  EXPECT_EQ(u->password, "x");
  EXPECT_EQ(u->hostname(), "varno.test");
  EXPECT_EQ(u->port_text(), "8443");
  EXPECT_EQ(u->pathname(), "/a/c");
  EXPECT_EQ(u->search(), "?q=a|b");
  EXPECT_EQ(u->hash(), "#f#g");
  // The length, 17, counts the three NUL bytes; without it the string would end at the first one.
  const auto nul = parse(std::string("https://x/\0y?\0#\0z", 17));
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->href(), "https://x/%00y?%00#%00z");
  EXPECT_FALSE(parse(std::string("sc://a\0b/", 9)));  // a raw NUL is no host code point
  // An empty query or fragment reads as "" just as a missing one would, but href() keeps its "?"
  // and "#", so the two states must stay distinct inside the Url.
  const auto empty = parse("https://x/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->href(), "https://x/?#");
}

// These texts are compared word for word. The URL fuzz target also matches "invalid international
// domain name" to decide which refusals may differ from node's, so a new wording has to be changed
// there too.
TEST(Url, FailuresSayWhy) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"not a url", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://x:70000/", "invalid port number"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://a b/", "invalid domain character"},
      {"https://xn--/", "invalid international domain name"},
  };
  for (const auto& [input, text] : cases) {
    const auto u = parse(input);
    ASSERT_FALSE(u) << input;
    EXPECT_EQ(u.error().text, text) << input;
  }
}

// No time is measured: quadratic work shows as a test that drags on, and recursion per segment as
// an exhausted stack.
TEST(Url, LongInputsStayLinear) {
  // A page may hand over megabytes; nothing here may be quadratic or recurse.
  const std::string path(1 << 20, 'a');
  // ".." first removes a segment of 1 MiB. The 65,536 dots that follow are an ordinary segment,
  // since only one or two dots are special.
  const auto u = parse("https://x/" + path + "/../" + std::string(1 << 16, '.') + "?" + path);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->hostname(), "x");
  const std::string dots = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "../";
    return s;
  }();
  // 100,000 ".." segments, each with nothing left to remove.
  const auto up = parse("https://x/" + dots);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->href(), "https://x/");
  // 0x7F is a control character no domain may hold, so this covers the refusal path with a 1 MiB
  // host.
  EXPECT_FALSE(parse("https://" + std::string(1 << 20, 0x7F) + "/"));
}

}  // namespace
}  // namespace varno::url
