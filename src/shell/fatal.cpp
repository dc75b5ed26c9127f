#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace varno::shell {

void fatal(std::string_view message, std::source_location where) {
  // One write, so the three lines are not torn apart by another thread's output.
  const std::string report = fmt::format(
      "fatal error in thread 'main' at {}:{}:\n{}\nhint: run the program under gdb "
      "(gdb -ex run --args <program>) and type `bt` for a stack trace\n",
      where.file_name(), where.line(), message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace varno::shell
