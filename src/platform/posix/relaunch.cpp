/*
 * Turns a restart into a list of launch attempts and carries it out through the given process
 * interface.
 */
#include "platform/posix/relaunch.hpp"

namespace varno::platform {

RelaunchPlan plan_directory_relaunch(const std::optional<std::filesystem::path>& exe,
                                     const std::vector<std::string>& args) {
  if (!exe || exe->empty()) return {};
  return {{LaunchAttempt::Mode::Detached, *exe, args}};
}

void execute_relaunch(const RelaunchPlan& plan, Processes& processes) {
  for (const auto& attempt : plan) {
    // A waited attempt ends the plan only with exit status 0, otherwise the next one is tried. A
    // detached attempt ends it whatever its result.
    if (attempt.mode == LaunchAttempt::Mode::Wait) {
      auto r = processes.run(attempt.program, attempt.args);
      if (r && r->exit_status == 0) return;
      continue;
    }
    (void)processes.spawn_detached(attempt.program, attempt.args);
    return;
  }
}

}  // namespace varno::platform
