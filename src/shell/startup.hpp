// The startup sequence: what the entry routine does, in order.
#pragma once

#include <string>
#include <vector>

namespace varno::shell {

// Never returns: ends the process with the application's exit status, by a
// fatal report, or (a second launch) with status 0.
[[noreturn]] void start(std::vector<std::string> command_line);

}  // namespace varno::shell
