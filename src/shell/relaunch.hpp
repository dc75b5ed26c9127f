// Starting the application again after a restart request.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace varno::shell {

// How the installed program is laid out on this system.
enum class BundleStyle {
  MacApp,     // <name>.app/Contents/MacOS/<executable>, started through /usr/bin/open
  Directory,  // a plain directory that holds the executable (Linux)
};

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

// `exe` is the running executable (absent when the system cannot tell: then the
// plan is empty and nothing is started). `read_file` reads Info.plist.
RelaunchPlan plan_relaunch(const std::optional<std::filesystem::path>& exe,
                           const std::vector<std::string>& args, BundleStyle style,
                           const std::function<std::optional<std::string>(
                               const std::filesystem::path&)>& read_file);

// The text value of CFBundleExecutable in an XML property list, if any.
std::optional<std::string> bundle_executable_from_plist(std::string_view plist);

void execute_relaunch(const RelaunchPlan& plan, platform::Processes& processes);

}  // namespace varno::shell
