/*
 * Pins down how version strings are read, written back and compared. The tests go through one
 * helper that turns text into a Version, so a case is just a string. Parsing and rejection are
 * checked first, then ordering, then equality. Two comparisons are kept apart: the operators also
 * weigh build metadata, while precedence() leaves it out.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace varno::updates {
namespace {

// A failed parse is recorded but does not stop the test: an empty Version is returned so that the
// remaining checks still run.
Version v(const char* text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text);
  return r ? *r : Version{};
}

TEST(Semver, ParsesAndWritesCanonicalForm) {
  const auto x = v("1.22.333-beta.01a.7+build.007.x-y");
  EXPECT_EQ(x.major, 1u);
  EXPECT_EQ(x.minor, 22u);
  EXPECT_EQ(x.patch, 333u);
  EXPECT_EQ(x.pre, (std::vector<std::string>{"beta", "01a", "7"}));
  EXPECT_EQ(x.build, (std::vector<std::string>{"build", "007", "x-y"}));
  EXPECT_EQ(x.to_string(), "1.22.333-beta.01a.7+build.007.x-y");
  EXPECT_EQ(v("0.2.1").to_string(), "0.2.1");
  // This is the largest 64-bit value; the same number plus one is among the refused inputs of the
  // next test.
  EXPECT_EQ(v("18446744073709551615.0.0").major, UINT64_MAX);
}

TEST(Semver, RejectsWhatTheGrammarDoesNotAllow) {
  // Leading zeros are refused in the three numbers and in a numeric pre-release part such as 01,
  // though 01a and the build part 007 are accepted above.
  for (const char* bad : {"", "1", "1.2", "1.2.", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                          "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", "1.2.3+ä",
                          "1.2.3.4", "a.b.c", "18446744073709551616.0.0", "1.2.3-beta+"}) {
    EXPECT_FALSE(Version::parse(bad)) << bad;
  }
  // The errors say what went wrong.
  EXPECT_EQ(Version::parse("1.2").error().text, "unexpected end of input while parsing minor version number");
  EXPECT_EQ(Version::parse("1.02.3").error().text, "invalid leading zero in minor version number");
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each is strictly less than the next.
  const char* chain[] = {"0.9.9",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.0.0+1",
                         "1.0.0+2",       "1.0.0+10",     "1.0.0+a",       "1.0.0+a.1",        "1.0.1",
                         "1.1.0",         "2.0.0",        "10.0.0"};
  // Stopping at i + 1 keeps the right-hand neighbour inside the array. Numeric parts compare as
  // numbers, so beta.2 comes before beta.11 and +2 before +10, which a plain text comparison would
  // reverse.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_LT(v(chain[i]), v(chain[i + 1])) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(v(chain[i + 1]), v(chain[i]));
    EXPECT_NE(v(chain[i]), v(chain[i + 1]));
  }
}

TEST(Semver, EqualityCoversEveryPart) {
  EXPECT_EQ(v("1.2.3-rc.1+b.5"), v("1.2.3-rc.1+b.5"));
  // Build parts 1 and 01 have the same numeric value but still make different versions.
  EXPECT_NE(v("1.2.3+1"), v("1.2.3+01"));
  EXPECT_NE(v("1.2.3"), v("1.2.3+0"));
  // Standard precedence alone ignores build metadata.
  EXPECT_EQ(v("1.2.3+1").precedence(v("1.2.3+2")), std::strong_ordering::equal);
  EXPECT_EQ(v("1.2.3-rc").precedence(v("1.2.3")), std::strong_ordering::less);
}

}  // namespace
}  // namespace varno::updates
