// Failures before the application runs are final: one report on standard
// error, then the process aborts. No dialog, no log file, no clean-up.
#pragma once

#include <source_location>
#include <string_view>

namespace varno::shell {

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// The fixed texts that begin each report.
inline constexpr std::string_view kBuildFailed = "VARNO no pudo arrancar";
inline constexpr std::string_view kSetupFailed =
    "Failed to setup app: error encountered during setup hook:";
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";

}  // namespace varno::shell
