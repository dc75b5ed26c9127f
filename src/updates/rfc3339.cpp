/*
 * Turns a date-time text into a UTC second, a nanosecond fraction and the offset as written. A
 * cursor moves over the text once, left to right, and the first step that fails ends the parse
 * with its error. The offset is range-checked as it is read, but date and time of day only once
 * the whole text has the right shape, so trailing characters are reported before an impossible
 * month.
 */
#include "updates/rfc3339.hpp"

#include <fmt/format.h>

namespace varno::updates {
namespace {

// Holds a view, not a copy, so the text must outlive the reader.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  // Exactly `n` digits.
  Result<int> digits(size_t n, const char* what) {
    // Signs and spaces are refused like any other non-digit. Callers ask for at most four digits,
    // so the sum cannot overflow an int.
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (pos_ >= t_.size()) return fail(fmt::format("unexpected end of input while reading the {}", what));
      const char c = t_[pos_];
      if (c < '0' || c > '9') return fail(fmt::format("the {} must be {} digits", what, n));
      v = v * 10 + (c - '0');
      ++pos_;
    }
    return v;
  }

  // `any_of` is a set of alternatives, not a sequence: exactly one character is consumed, and none
  // on failure.
  Result<> expect(std::string_view any_of, const char* what) {
    if (pos_ >= t_.size()) return fail(fmt::format("unexpected end of input, expected {}", what));
    if (any_of.find(t_[pos_]) == std::string_view::npos)
      return fail(fmt::format("unexpected character at position {}, expected {}", pos_ + 1, what));
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ >= t_.size(); }
  // The '\0' at the end matches no character the parser looks for, so callers can compare without
  // a bounds check. skip() has none either and must follow a successful peek.
  char peek() const { return at_end() ? '\0' : t_[pos_]; }
  void skip() { ++pos_; }
  size_t pos() const { return pos_; }

 private:
  std::string_view t_;
  size_t pos_ = 0;
};

// Expands to several statements and declares `var` in the caller's scope, so it cannot be the body
// of an if without braces.
#define TRY_INTO(var, expr)                        \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  int var = *var##_r

#define TRY(expr)                                  \
  if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

}  // namespace

Result<DateTime> DateTime::parse(std::string_view text) {
  using namespace std::chrono;
  Reader r(text);
  TRY_INTO(year, r.digits(4, "year"));
  TRY(r.expect("-", "'-' after the year"));
  TRY_INTO(mon, r.digits(2, "month"));
  TRY(r.expect("-", "'-' after the month"));
  TRY_INTO(day, r.digits(2, "day"));
  // The grammar's "T" and "Z" may be written in lower case.
  TRY(r.expect("Tt", "'T' between date and time"));
  TRY_INTO(hour, r.digits(2, "hour"));
  TRY(r.expect(":", "':' after the hour"));
  TRY_INTO(minute, r.digits(2, "minute"));
  TRY(r.expect(":", "':' after the minute"));
  TRY_INTO(second, r.digits(2, "second"));

  int64_t nanos = 0;
  if (r.peek() == '.') {
    r.skip();
    size_t count = 0;
    while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
      // Beyond nanoseconds the digits are read and dropped.
      if (count < 9) nanos = nanos * 10 + (r.peek() - '0');
      ++count;
      r.skip();
    }
    if (count == 0) return fail("the fraction of a second needs at least one digit");
    // Scales a short fraction up to nanoseconds: ".25" gives 25 after two digits, and seven more
    // factors of ten make 250,000,000.
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }

  int offset = 0;
  if (r.peek() == 'Z' || r.peek() == 'z') {
    r.skip();
  } else if (r.peek() == '+' || r.peek() == '-') {
    const int sign = r.peek() == '-' ? -1 : 1;
    r.skip();
    TRY_INTO(oh, r.digits(2, "offset hour"));
    TRY(r.expect(":", "':' in the offset"));
    TRY_INTO(om, r.digits(2, "offset minute"));
    if (oh > 23) return fail("the offset hour is out of range");
    if (om > 59) return fail("the offset minute is out of range");
    // The sign covers hours and minutes alike: "-05:30" is -330.
    offset = sign * (oh * 60 + om);
  } else if (r.at_end()) {
    return fail("the time zone offset is missing");
  } else {
    return fail(fmt::format("unexpected character at position {}, expected a time zone offset", r.pos() + 1));
  }
  if (!r.at_end()) return fail(fmt::format("unexpected trailing characters at position {}", r.pos() + 1));

  if (mon < 1 || mon > 12) return fail("the month is out of range");
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(mon)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // Knows leap years: February 29 passes in 2024 and fails in 2023.
  if (!ymd.ok()) return fail("the day is out of range for the month");
  if (hour > 23) return fail("the hour is out of range");
  if (minute > 59) return fail("the minute is out of range");
  // A leap second can only end a minute; it is kept as the last instant of :59.
  if (second > 60 || (second == 60 && minute != 59)) return fail("the second is out of range");
  if (second == 60) {
    second = 59;
    // Replaces whatever fraction was written after :60; only `text` still shows it.
    nanos = 999'999'999;
  }

  DateTime out;
  out.text = std::string(text);
  out.offset_minutes = offset;
  // Local time is ahead of UTC for a positive offset, hence the subtraction:
  // 2024-01-01T00:30:00+01:00 becomes 2023-12-31T23:30:00.
  out.utc = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - minutes(offset);
  out.fraction = nanoseconds(nanos);
  return out;
}

}  // namespace varno::updates
