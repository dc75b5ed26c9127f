#include "updates/rfc3339.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace varno::updates {
namespace {

using namespace std::chrono;

// Seconds since 1970 and the fraction of the second after them.
std::pair<int64_t, int64_t> unix_moment(const char* text) {
  auto r = DateTime::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text);
  if (!r) return {0, 0};
  return {r->utc.time_since_epoch().count(), r->fraction.count()};
}

TEST(Rfc3339, ReadsTheMomentAndKeepsTheText) {
  struct Case {
    const char* text;
    int64_t seconds, nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-02-29T12:30:45Z", 1709209845, 0},
      {"2024-02-29t12:30:45z", 1709209845, 0},
      {"2024-02-29T14:30:45+02:00", 1709209845, 0},
      {"2024-02-29T07:00:45-05:30", 1709209845, 0},
      {"2024-02-29T12:30:45.5Z", 1709209845, 500'000'000},
      {"2024-02-29T12:30:45.123456789123Z", 1709209845, 123'456'789},
      {"2016-12-31T23:59:60Z", 1483228799, 999'999'999},
      {"1969-12-31T23:59:59-00:00", -1, 0},
      {"1969-12-31T23:59:59.25Z", -1, 250'000'000},
      // Every year the grammar can write, and an offset that takes the moment
      // past either end of it; a count of nanoseconds would overflow on all of
      // these (the first two just past its ends).
      {"2262-04-11T23:47:16.854775808Z", 9223372036, 854'775'808},
      {"1677-09-21T00:12:43.145224191Z", -9223372037, 145'224'191},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
      {"9999-12-31T23:59:59.999999999-23:59", 253402300799 + 23 * 3600 + 59 * 60, 999'999'999},
      {"0001-01-01T00:00:00Z", -62135596800, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"0000-01-01T00:00:00+23:59", -62167219200 - 23 * 3600 - 59 * 60, 0},
      {"0000-02-29T00:00:00Z", -62167219200 + 59 * 86400, 0},  // year 0 is a leap year
  };
  for (const auto& c : cases)
    EXPECT_EQ(unix_moment(c.text), std::make_pair(c.seconds, c.nanos)) << c.text;

  const auto d = DateTime::parse("2024-05-01T10:00:00+02:00");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(d->offset_minutes, 120);
}

TEST(Rfc3339, RefusesMalformedAndImpossibleDates) {
  for (const char* bad : {"", "2024-02-29", "2024-02-29T12:30Z", "2024-02-29 12:30:45Z", "2024-2-29T12:30:45Z",
                          "2023-02-29T12:30:45Z", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z",
                          "2024-04-31T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
                          "2024-01-01T00:00:61Z", "2024-01-01T00:00:60Z", "2024-01-01T00:00:00",
                          "2024-01-01T00:00:00+0200", "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00.Z",
                          "2024-01-01T00:00:00Zjunk", "2024-01-01T00:00:00+02:60"}) {
    EXPECT_FALSE(DateTime::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace varno::updates
