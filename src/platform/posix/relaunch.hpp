// A restart on a system whose installed program is a plain directory holding
// the executable: start the same path again with the same arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/processes.hpp"
#include "platform/api/relaunch.hpp"

namespace varno::platform {

// `exe` is the path we were started from (absent when the system cannot tell:
// then the plan is empty and nothing is started).
RelaunchPlan plan_directory_relaunch(const std::optional<std::filesystem::path>& exe,
                                     const std::vector<std::string>& args);

// Runs the attempts in order as their modes say; every failure is dropped.
void execute_relaunch(const RelaunchPlan& plan, Processes& processes);

}  // namespace varno::platform
