// The web process confined. It renders the service's pages and whatever they
// frame, so one engine bug reached by a hostile frame must not reach the user's
// files: the engine's bubblewrap sandbox gives each web process its own mount,
// PID and network namespaces with only what rendering needs bound in (the
// network is the network process's; downloads and printing go through this
// process). Where the system cannot make the namespaces (containers without
// them, hardened kernels) the web process would die at every spawn, so a probe
// run of the same tool decides first, and the program then runs unconfined
// and says so.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/timeline.hpp"
#include "platform/linux/wkg_sandbox.hpp"
#include "platform/posix/spawn_args.hpp"

extern char** environ;

namespace varno::platform::gtk {
namespace {

// The engine's launcher runs this very program (its path is compiled into the
// engine's Debian package).
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

}  // namespace

SandboxProbe::SandboxProbe() {
  // The namespaces the engine asks for, around a program that does nothing.
  char* const argv[] = {const_cast<char*>(kBubblewrap), const_cast<char*>("--unshare-all"),
                        const_cast<char*>("--die-with-parent"), const_cast<char*>("--ro-bind"),
                        const_cast<char*>("/"), const_cast<char*>("/"), const_cast<char*>("/bin/true"),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its complaints are ours to word, once.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kBubblewrap, &actions, nullptr, argv, environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

SandboxProbe::~SandboxProbe() { (void)passed(); }

bool SandboxProbe::passed() {
  if (pid_ > 0) {
    const auto code = wait_for_exit(std::exchange(pid_, -1));
    passed_ = code && *code == 0;
  }
  return passed_;
}

void confine_web_processes(WebKitWebContext* context, SandboxProbe& probe) {
  const bool can = probe.passed();
  timeline::mark("sandbox-probed");
  if (!can) {
    std::fputs(
        "varno: the web content runs unconfined: this system does not let bubblewrap make the "
        "namespaces of its sandbox\n",
        stderr);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // The engine binds the compositor's socket by its name under the runtime
  // folder; a display named by its full path (as nested and headless
  // compositors do) would leave the web process without one, and the engine
  // ends the whole program when its web process cannot start.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] == '/') webkit_web_context_add_path_to_sandbox(context, wayland, TRUE);
}

}  // namespace varno::platform::gtk
