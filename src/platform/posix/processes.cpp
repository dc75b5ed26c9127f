#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/spawn_args.hpp"
#include "platform/posix/system.hpp"

namespace varno::platform {

namespace {

class SystemProcesses final : public Processes {
 public:
  Result<> spawn_detached(const std::filesystem::path& program,
                          const std::vector<std::string>& args) override {
    std::string arg0;
    auto argv = make_argv(program, args, arg0);
    // Its own session, so the child outlives us and our terminal's signals.
    const EmptySignalMask attr(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    ChildEnvironment env;
    const int rc = ::posix_spawn(&pid, arg0.c_str(), nullptr, attr.get(), argv.data(), env.pointers.data());
    if (rc != 0) return fail(os::error_text("posix_spawn", rc));
    return {};
  }

  Result<ProcessResult> run(const std::filesystem::path& program,
                            const std::vector<std::string>& args) override {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os::error_text("pipe", errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string arg0;
    auto argv = make_argv(program, args, arg0);
    pid_t pid = 0;
    ChildEnvironment env;
    const int rc = ::posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv.data(), env.pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    UniqueFd read_end(fds[0]);
    ::close(fds[1]);
    if (rc != 0) return fail(os::error_text("posix_spawn", rc));
    ProcessResult result;
    // The helpers we run print a line or two; a runaway one is cut off.
    auto out = read_all(read_end.get(), 1u << 20);
    if (out) result.out = std::move(*out);
    read_end.reset();
    auto code = wait_for_exit(pid);
    if (!code) return std::unexpected(code.error());
    result.exit_status = *code;
    return result;
  }

  std::optional<std::filesystem::path> current_executable() const override { return started_from(); }

 private:
  // Read once, at start-up: an installed update moves the running file away and
  // the kernel's link then names "… (deleted)"; the new bundle stands at the
  // path we were started from.
  static const std::optional<std::filesystem::path>& started_from() {
    static const std::optional<std::filesystem::path> path = [] {
      std::error_code ec;
      auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
      return ec || p.empty() ? std::nullopt : std::optional<std::filesystem::path>(p);
    }();
    return path;
  }
};

}  // namespace

Processes& system_processes() {
  static SystemProcesses p;
  return p;
}

namespace {
// Taken before main, while the file is surely still where it was started from.
[[maybe_unused]] const bool kPathTaken = system_processes().current_executable().has_value();

}  // namespace

}  // namespace varno::platform
