// The entry routine. The program reads nothing from its command line; the
// arguments only travel on, to a running copy or to a relaunch. The one
// exception is the update check, which the program starts as a copy of itself
// with an argument of its own and the program's process id.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/timeline.hpp"
#include "updates/check_process.hpp"

int main(int argc, char** argv) {
  if (argc == 3 && argv[1] == varno::updates::kCheckArgument) {
    long parent = 0;
    const char* end = argv[2] + std::strlen(argv[2]);
    const auto [at, ec] = std::from_chars(argv[2], end, parent);
    if (ec != std::errc{} || at != end || parent <= 0) return 1;
    return varno::updates::update_check_main(parent);
  }
  varno::timeline::mark("main");
  std::vector<std::string> command_line(argv, argv + argc);
  varno::app::start(std::move(command_line));
}
