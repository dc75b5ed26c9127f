// RFC 3339 date-times (the `pub_date` of a release), kept both as the moment
// they name and as the text they were written as.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::updates {

struct DateTime {
  std::string text;                                          // as written
  std::chrono::sys_time<std::chrono::nanoseconds> utc;       // the moment
  int offset_minutes = 0;                                    // local offset east of UTC

  static Result<DateTime> parse(std::string_view text);
};

}  // namespace varno::updates
