// The one way random tokens are made: from the platform's entropy, each
// character uniform over its alphabet, failures passed on rather than hidden.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "platform/api/entropy.hpp"
#include "platform/posix/system.hpp"

namespace varno::platform {
namespace {

// Hands out the given bytes in order, then fails.
class ScriptedEntropy final : public Entropy {
 public:
  explicit ScriptedEntropy(std::vector<unsigned char> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  Result<> fill(std::span<std::byte> out) override {
    // A request larger than what is left fails whole and takes no bytes, so a test can tell
    // exactly when the source runs out.
    if (bytes_.size() < out.size()) return fail("getentropy: no entropy");
    for (auto& b : out) {
      b = std::byte{bytes_.front()};
      bytes_.pop_front();
    }
    return {};
  }

 private:
  std::deque<unsigned char> bytes_;
};

std::vector<unsigned char> repeated(unsigned char b, size_t n) { return std::vector<unsigned char>(n, b); }

TEST(RandomText, DrawsEachCharacterFromTheAlphabetAndDropsBytesThatWouldLean) {
  // Alphabet of 3: 255 is the one byte past the last whole round of 3 (0..254).
  std::vector<unsigned char> bytes = {0, 1, 255, 2, 4, 254};
  // The zeros only fill the source up, since it refuses a request for more bytes than it holds;
  // the five characters come from the first six bytes.
  bytes.resize(32, 0);
  ScriptedEntropy entropy(bytes);
  const auto text = random_text(entropy, 5, "abc");
  ASSERT_TRUE(text) << text.error().text;
  // 0, 1 and 2 give a, b and c; 255 is dropped; 4 mod 3 = 1 gives b and 254 mod 3 = 2 gives c.
  EXPECT_EQ(*text, "abcbc");
}

TEST(RandomText, FailuresOfTheSourceAreErrors) {
  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
    std::string_view alphabet;
    const char* error;
  } rows[] = {
      {"a source that fails", {}, "ab", "getentropy: no entropy"},
      {"a source that only leans", repeated(255, 32 * 64), "abc",
       "random text: the entropy source gives no usable bytes"},
      {"no alphabet", repeated(0, 32), "", "random text: unusable alphabet"},
  };
  for (const auto& row : rows) {
    // The row of 255s holds 32 * 64 = 2048 bytes that an alphabet of 3 must drop, so the draw has
    // to give up with an error instead of looping on.
    ScriptedEntropy entropy(row.bytes);
    const auto text = random_text(entropy, 4, row.alphabet);
    ASSERT_FALSE(text) << row.what;
    EXPECT_EQ(text.error().text, row.error) << row.what;
  }
}

TEST(RandomText, SystemTokensDiffer) {
  const auto a = random_text(system_entropy(), 16, "0123456789abcdefghijklmnopqrstuvwxyz");
  const auto b = random_text(system_entropy(), 16, "0123456789abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  // With 36^16 possible tokens, about 8e24, two equal ones by chance are not a practical concern.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(RandomNumber, TakesEightBytesOrTheSourcesError) {
  ScriptedEntropy entropy({1, 0, 0, 0, 0, 0, 0, 0x80});
  const auto n = random_u64(entropy);
  ASSERT_TRUE(n);
  std::uint64_t expected = 0;
  const unsigned char raw[8] = {1, 0, 0, 0, 0, 0, 0, 0x80};
  // Copying the raw bytes gives the number in the machine's own byte order, so the expectation
  // holds on either endianness; little-endian reads 0x8000000000000001.
  std::memcpy(&expected, raw, 8);
  EXPECT_EQ(*n, expected);
  EXPECT_FALSE(random_u64(entropy)) << "the source is spent";
}

}  // namespace
}  // namespace varno::platform
