/*
 * Feeds JSON configuration text to the updater settings parser and checks the values, the defaults
 * and the exact error texts. The parser takes the whole document and reads its updater object.
 * Keys can be written in camel case or with dashes, and both spellings set the same field. Errors
 * come back as values, so each test looks at the result before it reads a setting.
 */
#include "updates/settings.hpp"

#include <gtest/gtest.h>

namespace varno::updates {
namespace {

TEST(UpdaterSettings, ReadsEveryKeyInEitherSpelling) {
  // The same document is built once per spelling, and the expectations below are shared, so the
  // two spellings cannot drift apart.
  for (const bool kebab : {false, true}) {
    const auto k = [kebab](const char* camel, const char* dashed) { return std::string(kebab ? dashed : camel); };
    // The repeated x under other and the unknownKey inside updater are deliberate: duplicates
    // outside the updater object and unknown keys within it must not fail the parse.
    const std::string text = R"({"other":{"x":1,"x":2},"updater":{"pubkey":"KEY","endpoints":["https://a.example/{{target}}/x"],")" +
                             k("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol") + R"(":true,")" +
                             k("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs") + R"(":true,")" +
                             k("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames") + R"(":true,")" +
                             k("requireSignedVersion", "require-signed-version") + R"(":true,")" +
                             k("allowDowngrades", "allow-downgrades") + R"(":true,"windows":{")" +
                             k("installMode", "install-mode") + R"(":"quiet",")" + k("installerArgs", "installer-args") +
                             R"(":["/S"]},"unknownKey":[1,2]}})";
    auto s = parse_updater_settings(text);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->pubkey, "KEY");
    // Endpoints are stored as normalised URLs, so the braces of a placeholder come out
    // percent-encoded: {{target}} in the path becomes %7B%7Btarget%7D%7D. Code that fills in
    // placeholders has to expect this form.
    EXPECT_EQ(s->endpoints, (std::vector<std::string>{"https://a.example/%7B%7Btarget%7D%7D/x"}));
    EXPECT_TRUE(s->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(s->dangerous_accept_invalid_certs);
    EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(s->require_signed_version);
    EXPECT_TRUE(s->allow_downgrades);
    ASSERT_TRUE(s->windows);
    EXPECT_EQ(s->windows->install_mode, "quiet");
    EXPECT_EQ(s->windows->installer_args, (std::vector<std::string>{"/S"}));
  }
}

// The public key is the one setting given here; the endpoint list may be absent and the dangerous
// options stay off unless asked for.
TEST(UpdaterSettings, DefaultsWhenOnlyTheKeyIsGiven) {
  auto s = parse_updater_settings(R"({"updater":{"pubkey":"KEY"}})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->endpoints.empty());
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol || s->dangerous_accept_invalid_certs ||
               s->dangerous_accept_invalid_hostnames || s->require_signed_version || s->allow_downgrades);
  // With no windows object the member stays empty, rather than holding a default install mode.
  EXPECT_FALSE(s->windows);
}

// The two spellings count as one field: allowDowngrades followed by allow-downgrades is a
// duplicate even though the values differ, and the message uses the camel-case name. A document
// with no updater object gives the same error as an empty one.
TEST(UpdaterSettings, ErrorsNameTheField) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"updater":{}})", "missing field `pubkey`"},
      {R"({})", "missing field `pubkey`"},
      {R"({"updater":{"pubkey":"A","pubkey":"B"}})", "duplicate field `pubkey`"},
      {R"({"updater":{"pubkey":"A","allowDowngrades":true,"allow-downgrades":false}})", "duplicate field `allowDowngrades`"},
      {R"({"updater":{"pubkey":"A","windows":{"installMode":"quiet","install-mode":"quiet"}}})",
       "duplicate field `installMode`"},
      {R"({"updater":{"pubkey":5}})", "invalid type: integer `5`, expected a string for `pubkey`"},
      {R"({"updater":{"pubkey":"A","allowDowngrades":"yes"}})",
       "invalid type: string \"yes\", expected a boolean for `allowDowngrades`"},
      {R"({"updater":{"pubkey":"A","windows":{"installMode":"loud"}}})",
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"updater":{"pubkey":"A","endpoints":["not a url"]}})", "invalid value for `endpoints`: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto s = parse_updater_settings(c.text);
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error().text, c.error) << c.text;
  }
  // One closing brace is missing, so the text fails as JSON although the key itself is present.
  EXPECT_FALSE(parse_updater_settings(R"({"updater":{"pubkey":"A"})"));  // not JSON
}

}  // namespace
}  // namespace varno::updates
