// The entry routine. The program reads nothing from its command line; the
// arguments only travel on, to a running copy or to a relaunch.
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/timeline.hpp"

int main(int argc, char** argv) {
  varno::timeline::mark("main");
  std::vector<std::string> command_line(argv, argv + argc);
  varno::app::start(std::move(command_line));
}
