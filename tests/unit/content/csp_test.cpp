#include "content/csp.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support.hpp"

namespace varno::content {
namespace {

using testing::CountingEntropy;

const std::vector<CspHash> kHashes = {
    {HashKind::Script, "'sha256-guion='"},
    {HashKind::Style, "'sha256-estilo='"},
    {HashKind::Script, "'sha256-otro='"},
};

// A small document with two script markers and one style marker.
const std::string kDocument = fmt::format(
    "<script nonce=\"{0}\">a()</script><style nonce=\"{1}\">p{{}}</style><script nonce=\"{0}\">b()</script>",
    kScriptNonceMarker, kStyleNonceMarker);

TEST(Csp, MarkersBecomeFreshNoncesThatThePolicyLists) {
  CountingEntropy entropy;
  const auto r = apply_csp(kDocument, "default-src 'self'; script-src 'self'; style-src 'unsafe-inline'",
                           kHashes, {}, entropy);
  ASSERT_TRUE(r);
  // Script markers are replaced first, in document order, then style markers.
  EXPECT_EQ(r->text, "<script nonce=\"1\">a()</script><style nonce=\"3\">p{}</style><script nonce=\"2\">b()</script>");
  EXPECT_EQ(r->header,
            "default-src 'self'; "
            "script-src 'self' 'nonce-1' 'nonce-2' 'sha256-guion=' 'sha256-otro='; "
            "style-src 'unsafe-inline' 'self' 'nonce-3' 'sha256-estilo='");
  EXPECT_EQ(entropy.calls, 3);
}

TEST(Csp, NoncesUseAllSixtyFourBits) {
  CountingEntropy entropy;
  entropy.next = UINT64_MAX - 1;
  const auto r = apply_csp(std::string(kScriptNonceMarker), "script-src 'self'", {}, {}, entropy);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "18446744073709551615");
  EXPECT_EQ(r->header, "script-src 'self' 'nonce-18446744073709551615'");
}

TEST(Csp, PolicyTextIsParsedAndRewritten) {
  struct Row {
    std::string policy;
    std::vector<CspHash> hashes;
    std::string header;
  } rows[] = {
      // Nothing to add: the configured directives come back as they were.
      {"default-src 'self'; img-src 'self' data:", {}, "default-src 'self'; img-src 'self' data:"},
      // White space around pieces, a trailing ";" and double spaces carry nothing.
      {"  default-src  'self' ;img-src data: ;", {}, "default-src 'self'; img-src data:"},
      // A repeated directive keeps its last sources.
      {"script-src https://a; img-src 'self'; script-src https://b", {}, "script-src https://b; img-src 'self'"},
      // A missing directive is created, with 'self' before what is added.
      {"default-src 'none'", {{HashKind::Script, "'sha256-x='"}}, "default-src 'none'; script-src 'self' 'sha256-x='"},
      // 'self' is not added twice.
      {"script-src https://a 'self'", {{HashKind::Script, "'sha256-x='"}}, "script-src https://a 'self' 'sha256-x='"},
      {"style-src 'unsafe-inline'", {{HashKind::Style, "'sha256-y='"}}, "style-src 'unsafe-inline' 'self' 'sha256-y='"},
  };
  for (const auto& row : rows) {
    CountingEntropy entropy;
    const auto r = apply_csp("<p>sin marcas</p>", row.policy, row.hashes, {}, entropy);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header, row.header) << row.policy;
    EXPECT_EQ(r->text, "<p>sin marcas</p>");
    EXPECT_EQ(entropy.calls, 0);
  }
}

TEST(Csp, DirectivesThatMayNotBeModifiedKeepTheirMarkersAndSources) {
  CountingEntropy entropy;
  const auto r = apply_csp(kDocument, "script-src 'self'; style-src 'self'", kHashes,
                           {.modify_script_src = false, .modify_style_src = true}, entropy);
  ASSERT_TRUE(r);
  EXPECT_NE(r->text.find(kScriptNonceMarker), std::string::npos);
  EXPECT_EQ(r->text.find(kStyleNonceMarker), std::string::npos);
  EXPECT_EQ(r->header, "script-src 'self'; style-src 'self' 'nonce-1' 'sha256-estilo='");
}

TEST(Csp, EntropyFailureStopsWithAnError) {
  testing::FailingEntropy entropy;
  const auto r = apply_csp(kDocument, "script-src 'self'", {}, {}, entropy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "failed to make a policy nonce: getentropy: no entropy");
}

}  // namespace
}  // namespace varno::content
