// What every way this layer starts a program shares: the argument and
// environment vectors it is given, its signal mask, and the wait for its end.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "platform/posix/message_language.hpp"

namespace varno::platform {

// `arg0` keeps the program's path alive for as long as the vector is used.
inline std::vector<char*> make_argv(const std::filesystem::path& program,
                                    const std::vector<std::string>& args, std::string& arg0) {
  arg0 = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The desktop's environment, not the one our own catalogues were switched by.
// Not copied or moved: the pointers point into the entries.
struct ChildEnvironment {
  std::vector<std::string> entries = child_environment();
  std::vector<char*> pointers = [this] {
    std::vector<char*> p;
    for (auto& e : entries) p.push_back(e.data());
    p.push_back(nullptr);
    return p;
  }();
  ChildEnvironment() = default;
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
};

// Spawn attributes that start the child with no signal blocked: a mask of
// ours (a worker thread's) is not the child's. `flags` come on top.
class EmptySignalMask {
 public:
  explicit EmptySignalMask(short flags = 0) {
    posix_spawnattr_init(&attr_);
    posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
  }
  ~EmptySignalMask() { posix_spawnattr_destroy(&attr_); }
  EmptySignalMask(const EmptySignalMask&) = delete;
  EmptySignalMask& operator=(const EmptySignalMask&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Waits for the child `pid` to end: its exit code, or -1 when a signal ended it.
inline Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os::error_text("waitpid", errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace varno::platform
