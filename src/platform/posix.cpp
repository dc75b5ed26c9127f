// The parts of the seam that POSIX already gives every desktop we target.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

// Passed to both spawns, so a child inherits our environment.
extern char** environ;

namespace varno::platform {
namespace {

std::string errno_text(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

class SystemEntropy final : public Entropy {
 public:
  Result<> fill(std::span<std::byte> out) override {
    // getentropy hands out at most 256 bytes per call.
    while (!out.empty()) {
      // A request for 600 bytes takes three calls: 256, 256 and 88.
      const size_t n = std::min<size_t>(out.size(), 256);
      if (::getentropy(out.data(), n) != 0) return fail(errno_text("getentropy", errno));
      out = out.subspan(n);
    }
    return {};
  }
};

// The result only borrows: its pointers lead into `args` and the caller's `arg0`, so both must
// stay alive and unchanged until the spawn returns. That is why `arg0` is an out parameter and not
// a local.
std::vector<char*> make_argv(const std::filesystem::path& program,
                             const std::vector<std::string>& args, std::string& arg0) {
  arg0 = program.string();
  std::vector<char*> argv;
  // Two more than the arguments: the program's name in front and the closing null.
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

class SystemProcesses final : public Processes {
 public:
  Result<> spawn_detached(const std::filesystem::path& program,
                          const std::vector<std::string>& args) override {
    std::string arg0;
    auto argv = make_argv(program, args, arg0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session, so the child outlives us and our terminal's signals.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    // A signal mask is inherited across a spawn; the empty one keeps signals blocked in our thread
    // from staying blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, arg0.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error code, so `rc` is reported here and not errno.
    if (rc != 0) return fail(errno_text("posix_spawn", rc));
    return {};
  }

  Result<ProcessResult> run(const std::filesystem::path& program,
                            const std::vector<std::string>& args) override {
    int fds[2];
    // Close-on-exec keeps both ends out of other children; a stray copy of the write end would
    // hold back the end of file awaited below. The child's standard output is a duplicate without
    // that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string arg0;
    auto argv = make_argv(program, args, arg0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return fail(errno_text("posix_spawn", rc));
    }
    ProcessResult result;
    std::array<char, 4096> buf{};
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // its write and never exit. The end of file can come only because our own write end is already
    // closed.
    for (;;) {
      const ssize_t n = ::read(fds[0], buf.data(), buf.size());
      if (n > 0) {
        result.out.append(buf.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(errno_text("waitpid", errno));
    }
    // An exit with code 3 gives 3; a child killed by a signal has no exit code and gives -1.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  std::optional<std::filesystem::path> current_executable() const override {
    std::error_code ec;
    // The error_code form reports a missing /proc as no path instead of throwing.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }
};

}  // namespace

Entropy& system_entropy() {
  static SystemEntropy e;
  return e;
}

Processes& system_processes() {
  static SystemProcesses p;
  return p;
}

}  // namespace varno::platform
