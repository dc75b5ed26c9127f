// Page scripts run under node in the unit tests, in a stand-in page. Without
// node such a test fails rather than skips: a run that could not try the
// script has not passed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace varno::testing {

struct CommandOutcome {
  int status = -1;
  std::string out;
};

// Runs a shell command line made only of paths and words the test controls.
inline CommandOutcome run_command(const std::string& command) {
  CommandOutcome r;
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool node_installed() { return run_command("command -v node >/dev/null 2>&1").status == 0; }

inline constexpr const char* kNodeMissing = "node is not installed (scripts/install-deps test installs nodejs)";

}  // namespace varno::testing
