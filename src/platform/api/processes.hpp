// Starting other programs, and knowing our own.
//
// Threads: any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varno::platform {

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  std::string out;       // standard output
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` with `args` (argument 0 not included) and does not wait.
  virtual Result<> spawn_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) = 0;
  // Starts `program`, collects its standard output and waits for it to end.
  virtual Result<ProcessResult> run(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) = 0;
  // The path this process was started from, as it was at start-up: an update
  // may since have moved the file away and put the new one in its place.
  virtual std::optional<std::filesystem::path> current_executable() const = 0;
};

}  // namespace varno::platform
