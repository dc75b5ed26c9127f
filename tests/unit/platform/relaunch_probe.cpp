// A program that replaces its own executable, as an installed update does,
// then relaunches "itself": what starts must be the file now at its path.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/relaunch.hpp"
#include "platform/posix/system.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) return 2;
  auto& processes = varno::platform::system_processes();
  const fs::path self = "/proc/self/exe";
  const fs::path exe = fs::read_symlink(self);
  // The update moves the old program away and deletes it...
  const fs::path away = exe.string() + ".old";
  fs::rename(exe, away);
  fs::remove(away);
  // ...and the new one stands where we were started from.
  {
    std::ofstream out(exe);
    out << "#!/bin/sh\necho new > \"$1\"\n";
  }
  fs::permissions(exe, fs::perms(0755));
  varno::platform::execute_relaunch(
      varno::platform::plan_directory_relaunch(processes.current_executable(), {argv[1]}), processes);
  return 0;
}
