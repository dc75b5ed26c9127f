// RFC 3339 date-times (the `pub_date` of a release), kept both as the moment
// they name and as the text they were written as.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::updates {

// The moment is whole seconds plus the fraction, not one count of nanoseconds:
// 64 bits of nanoseconds end in 2262 and begin in 1677, while a date may be
// written with any year from 0000 to 9999 (and an offset may push it a day past
// either end). Seconds hold all of them.
struct DateTime {
  std::string text;               // as written
  std::chrono::sys_seconds utc;   // the moment, to the second
  std::chrono::nanoseconds fraction{0};  // and the part of a second after it, 0 to 999,999,999
  int offset_minutes = 0;         // local offset east of UTC

  static Result<DateTime> parse(std::string_view text);
};

}  // namespace varno::updates
