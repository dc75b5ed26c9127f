#include "updates/rfc3339.hpp"

#include <gtest/gtest.h>

namespace varno::updates {
namespace {

using namespace std::chrono;

int64_t unix_nanos(const char* text) {
  auto r = DateTime::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text);
  return r ? r->utc.time_since_epoch().count() : 0;
}

TEST(Rfc3339, ReadsTheMomentAndKeepsTheText) {
  struct Case {
    const char* text;
    int64_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T12:30:45Z", 1709209845LL * 1'000'000'000},
      {"2024-02-29t12:30:45z", 1709209845LL * 1'000'000'000},
      {"2024-02-29T14:30:45+02:00", 1709209845LL * 1'000'000'000},
      {"2024-02-29T07:00:45-05:30", 1709209845LL * 1'000'000'000},
      {"2024-02-29T12:30:45.5Z", 1709209845LL * 1'000'000'000 + 500'000'000},
      {"2024-02-29T12:30:45.123456789123Z", 1709209845LL * 1'000'000'000 + 123'456'789},
      {"2016-12-31T23:59:60Z", 1483228799LL * 1'000'000'000 + 999'999'999},
      {"1969-12-31T23:59:59-00:00", -1'000'000'000},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_nanos(c.text), c.nanos) << c.text;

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
