#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/api/threads.hpp"

namespace varno::shell {
namespace {

// Static initialisation runs on the main thread.
const std::thread::id kMainThread = std::this_thread::get_id();

// "main", or the name a worker thread carries ("varno-update"), so a report
// from a worker is not blamed on the main thread.
std::string thread_name() {
  if (std::this_thread::get_id() == kMainThread) return "main";
  std::string name = platform::current_thread_name();
  return name.empty() ? "<unnamed>" : name;
}

}  // namespace

void fatal(std::string_view message, std::source_location where) {
  // One write, so the three lines are not torn apart by another thread's output.
  const std::string report = fmt::format(
      "fatal error in thread '{}' at {}:{}:\n{}\nhint: run the program under gdb "
      "(gdb -ex run --args <program>) and type `bt` for a stack trace\n",
      thread_name(), where.file_name(), where.line(), message);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace varno::shell
