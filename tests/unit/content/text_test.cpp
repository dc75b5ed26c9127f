/*
 * Checks text repair, content hashing and the built-in icon against fixed expectations. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "content/hashes.hpp"
#include "content/icon.hpp"
#include "base/text.hpp"

namespace varno::content {
namespace {

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  // A sequence cut short while still well-formed gives one U+FFFD, but bytes that can't belong to
  // any valid sequence give one each: ED A0 80 gives three, since A0 may not follow ED. The split
  // literals keep a hex escape from swallowing the letter after it.
  struct Row {
    std::string in, out;
  } rows[] = {
      {"caf\xC3\xA9", "caf\u00e9"},
      {"\xF0\x9F\xA6\x85", "\U0001F985"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xC3", "\uFFFD"},                       // cut short at the end
      {"\xE2\x80" "x", "\uFFFD" "x"},           // one replacement for the broken sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},             // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},   // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& r : rows) EXPECT_EQ(text::utf8_lossy(r.in), r.out);
}

TEST(Hashes, Sha256SourceIsBase64OfTheDigest) {
  // The digest of the empty text, in the standard base64 alphabet with padding.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Hashes, InlineScriptsAndStylesOfADocument) {
  // The capitals in STYLE don't matter and data-src doesn't count as src. The script with a real
  // src, the scripts element and the empty style must yield no hash.
  const std::string html =
      "<html><head><STYLE media=\"x\">p{}</STYLE><script src=\"a.js\"></script>"
      "<script>uno()</script></head><body><scripts>no</scripts>"
      "<script type=\"module\" data-src=\"x\">dos()</script><style></style></body></html>";
  EXPECT_EQ(inline_hashes(html), (std::vector<CspHash>{{HashKind::Style, sha256_source("p{}")},
                                                       {HashKind::Script, sha256_source("uno()")},
                                                       {HashKind::Script, sha256_source("dos()")}}));
  EXPECT_TRUE(inline_hashes("<script src=arranque.js></script>").empty());
}

TEST(Icon, DefaultIconIsThirtyTwoSquareRgbaWithATransparentGround) {
  const auto px = default_icon_rgba();
  ASSERT_EQ(px.size(), 32u * 32u * 4u);
  EXPECT_EQ(px[3], 0) << "top-left corner is transparent";
  size_t opaque = 0;
  // Alpha is the last of each pixel's four bytes, hence the start at 3.
  for (size_t i = 3; i < px.size(); i += 4) opaque += px[i] == 255;
  EXPECT_GT(opaque, 100u) << "the mark is drawn";
}

}  // namespace
}  // namespace varno::content
