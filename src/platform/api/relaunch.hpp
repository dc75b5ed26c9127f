// Starting the program again after a restart request: a plan of attempts,
// made by the system's own rule for where an installed program lives.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varno::platform {

struct LaunchAttempt {
  enum class Mode {
    Wait,      // run and wait; a success status ends the relaunch, a failure tries the next
    Detached,  // start without waiting; the relaunch ends whatever happens
  };
  Mode mode = Mode::Detached;
  std::filesystem::path program;
  std::vector<std::string> args;  // program path left out
  friend bool operator==(const LaunchAttempt&, const LaunchAttempt&) = default;
};

using RelaunchPlan = std::vector<LaunchAttempt>;

}  // namespace varno::platform
