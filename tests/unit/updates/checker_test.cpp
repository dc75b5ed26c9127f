// The pure parts of a check: manifests, endpoint templates, proxies from the
// environment, Content-Length, the bundle path and the checker's own rules.
#include "updates/checker.hpp"

#include <gtest/gtest.h>

#include <map>

#include "updates/download.hpp"

namespace varno::updates {
namespace {

using nlohmann::json;

// The flat shape has url and signature at the top and yields a single PlatformEntry; the other has
// a platforms object and yields a map by platform name, in which case a top-level url is ignored.
// Leading "v"s are dropped from the version, "name" is accepted in place of "version", and unknown
// fields do no harm.
TEST(Manifest, ReadsBothShapes) {
  auto single = read_manifest(json::parse(R"({"version":"vv1.2.0","notes":"n","pub_date":"2024-05-01T10:00:00Z",
                                              "url":"https://h/p.tar.gz","signature":"SIG","extra":1})"));
  ASSERT_TRUE(single) << single.error().text;
  EXPECT_EQ(single->version.to_string(), "1.2.0");
  EXPECT_EQ(single->notes, "n");
  ASSERT_TRUE(single->pub_date);
  EXPECT_EQ(single->pub_date->text, "2024-05-01T10:00:00Z");
  const auto& e = std::get<PlatformEntry>(single->packages);
  EXPECT_EQ(e.url, "https://h/p.tar.gz");
  EXPECT_EQ(e.signature, "SIG");

  auto multi = read_manifest(json::parse(R"({"name":"1.3.0","platforms":{"linux-x86_64":{"url":"https://h/a","signature":"S"}},
                                             "url":"ignored"})"));
  ASSERT_TRUE(multi) << multi.error().text;
  EXPECT_EQ(multi->version.to_string(), "1.3.0");
  EXPECT_EQ(std::get<1>(multi->packages).at("linux-x86_64").url, "https://h/a");
}

// Each body is valid JSON, so the errors come from read_manifest and not from the parser. Since
// "name" is another spelling of "version", giving both is a duplicate field. The texts are
// compared whole, so rewording a message means changing its row.
TEST(Manifest, ErrorsOfInvalidManifests) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"url":"https://h/p","signature":"S"})", "missing field `version`"},
      {R"({"version":1,"url":"https://h/p","signature":"S"})", "invalid type: integer `1`, expected a string for `version`"},
      {R"({"version":"1.0","url":"https://h/p","signature":"S"})",
       "unexpected end of input while parsing minor version number"},
      {R"({"version":"1.0.0","signature":"S"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/p","signature":"S"})",
       "invalid value for `pub_date`: the year must be 4 digits"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"S"}}})", "missing field `url`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/p","signature":"S"})", "duplicate field `version`"},
      {R"([1,2])", "invalid type: sequence, expected an update manifest object"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(json::parse(c.body));
    ASSERT_FALSE(m) << c.body;
    EXPECT_EQ(m.error().text, c.error) << c.body;
  }
}

// Encoding works byte by byte: "+", control bytes, 0x7F and the two bytes of a UTF-8 letter become
// %XX, while letters, digits, ".", "-" and the space stay.
TEST(EndpointTemplate, EncodesTheVersionAndReplacesBothSpellings) {
  EXPECT_EQ(encode_version_for_url("1.0.0+abc"), "1.0.0%2Babc");
  EXPECT_EQ(encode_version_for_url("1.0.0-rc.1"), "1.0.0-rc.1");
  // The length is given as 7 because that is the count of bytes: a, 0x01, 0x7F, two for the
  // letter, a space and b.
  EXPECT_EQ(encode_version_for_url(std::string("a\x01\x7f\xc3\xa9 b", 7)), "a%01%7F%C3%A9 b");
  // The version passed in is already encoded and is inserted as it stands; encoding it again would
  // turn %2B into %252B.
  EXPECT_EQ(fill_endpoint_template("https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D"
                                   "?t={{target}}&b={{bundle_type}}&v={{current_version}}&b2=%7B%7Bbundle_type%7D%7D",
                                   "1.0.0%2Babc", "linux", "x86_64", "dir"),
            "https://h/linux/x86_64/1.0.0%2Babc?t=linux&b=dir&v=1.0.0%2Babc&b2=dir");
}

// The variable for the scheme wins over ALL_PROXY, and the lower-case spelling wins over the
// upper-case one. HTTP_PROXY has no effect on https. The no-proxy list travels unparsed in the
// second field of the choice.
TEST(Proxies, ChosenFromTheEnvironmentInEitherCase) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* scheme;
    ProxyChoice expected;
  } cases[] = {
      {{}, "https", {}},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https", {"http://up:1", ""}},
      {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https", {"http://low:1", ""}},
      {{{"HTTP_PROXY", "http://up:1"}}, "http", {"http://up:1", ""}},  // curl alone would ignore this one
      {{{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}}, "http", {"http://low:1", ""}},
      {{{"HTTP_PROXY", "http://up:1"}}, "https", {}},
      {{{"ALL_PROXY", "socks5://all:1"}}, "https", {"socks5://all:1", ""}},
      {{{"all_proxy", "socks5://all:1"}, {"HTTPS_PROXY", "http://up:1"}}, "https", {"http://up:1", ""}},
      {{{"HTTPS_PROXY", ""}, {"ALL_PROXY", "http://all:1"}}, "https", {"http://all:1", ""}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "127.0.0.1,.example"}}, "https", {"http://up:1", "127.0.0.1,.example"}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"no_proxy", "a"}, {"NO_PROXY", "b"}}, "https", {"http://up:1", "a"}},
  };
  for (const auto& c : cases) {
    // Looks names up in the row's map, exactly as spelled, so the proxy settings of the machine
    // running the tests play no part.
    const auto env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(proxy_from_environment(c.scheme, env), c.expected) << c.scheme << " " << c.env.size();
  }
}

// One leading "+" and blanks around the number are accepted; a minus sign, a second "+", hex,
// inner blanks and trailing characters are not. A number too large for the result is refused
// instead of wrapping to a smaller one.
TEST(ContentLength, OnlyPlainDecimalNumbersCount) {
  EXPECT_EQ(parse_content_length("1234"), 1234u);
  EXPECT_EQ(parse_content_length("+17"), 17u);
  EXPECT_EQ(parse_content_length("\t5 "), 5u);
  EXPECT_EQ(parse_content_length("0"), 0u);
  for (const char* bad : {"", "-1", "12a", "0x10", "1 2", "++1", "99999999999999999999999", "1\x01"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;
  EXPECT_FALSE(parse_content_length("\xc3\xa9"));
}

// Normally the folder of the executable. Inside Contents/MacOS of an .app it is the .app itself,
// three levels up from the executable. A bare file name has no folder to take and gives an error.
TEST(BundlePath, TheExecutablesDirectoryOrTheBundleAroundIt) {
  EXPECT_EQ(*bundle_path_for("/opt/varno/varno"), "/opt/varno");
  EXPECT_EQ(*bundle_path_for("/Applications/VARNO.app/Contents/MacOS/varno"), "/Applications/VARNO.app");
  EXPECT_EQ(bundle_path_for("varno").error().text, "Failed to determine updater package extract path.");
}

// A working environment that tests then alter. The parse result is dereferenced unchecked, so the
// version passed must be a valid one.
CheckerEnvironment environment(std::string version = "1.0.0") {
  CheckerEnvironment env;
  env.current_version = *Version::parse(version);
  env.executable = "/opt/varno/varno";
  return env;
}

TEST(MakeChecker, EndpointRules) {
  UpdaterSettings s;
  s.pubkey = "K";
  EXPECT_EQ(make_checker(s, std::vector<std::string>{}, environment()).error().text,
            "Updater does not have any endpoints set.");
  EXPECT_EQ(make_checker(s, std::nullopt, environment()).error().text, "Updater does not have any endpoints set.");
  // One insecure endpoint is enough to refuse the whole list, even after a secure one.
  EXPECT_EQ(make_checker(s, std::vector<std::string>{"https://a/x", "http://a/x"}, environment()).error().text,
            "The configured updater endpoint must use a secure protocol like `https`.");
  // Stays set for the rest of the test, so the failures further down cannot come from the protocol
  // rule.
  s.dangerous_insecure_transport_protocol = true;
  auto c = make_checker(s, std::vector<std::string>{"HTTP://a/{{arch}}"}, environment());
  ASSERT_TRUE(c) << c.error().text;
  // The scheme is lowered and the braces are percent-encoded when the endpoint is stored, which is
  // why the template filler must know both spellings.
  EXPECT_EQ(c->endpoints, (std::vector<std::string>{"http://a/%7B%7Barch%7D%7D"}));
  EXPECT_EQ(c->bundle_path, "/opt/varno");
  EXPECT_EQ(c->os, "linux");
  EXPECT_EQ(c->bundle_type, "dir");
  EXPECT_FALSE(c->comparator);

  auto env = environment();
  // Without an executable path there is no bundle path to work out, so making the checker fails
  // even with a good endpoint.
  env.executable.reset();
  EXPECT_FALSE(make_checker(s, std::vector<std::string>{"https://a/x"}, std::move(env)));
}

// With downgrades allowed the comparator asks whether the versions differ, not which is newer:
// 1.1.0 against 1.2.0 passes. Build metadata counts too, although semantic versioning ignores it
// for precedence, so 1.2.0+1 differs from 1.2.0.
TEST(MakeChecker, DowngradesComparatorAppliesToAnyDifference) {
  UpdaterSettings s;
  s.allow_downgrades = true;
  auto c = make_checker(s, std::vector<std::string>{"https://a/x"}, environment());
  ASSERT_TRUE(c && c->comparator);
  const auto cur = *Version::parse("1.2.0");
  EXPECT_TRUE(c->comparator(cur, *Version::parse("1.1.0")));
  EXPECT_TRUE(c->comparator(cur, *Version::parse("1.2.0+1")));
  EXPECT_FALSE(c->comparator(cur, *Version::parse("1.2.0")));
}

TEST(Http, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  // The standard phrases for known codes; 299 has none.
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace varno::updates
