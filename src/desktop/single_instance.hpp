// One running copy per application identifier. The first launch owns a Unix
// socket under /tmp/; a later launch hands its working directory and arguments
// to it there and ends with status 0 before anything of it is visible.
//
// The decision runs in the feature's init hook, which the shell calls before the
// toolkit is loaded, so nothing here may pull in anything slow to load.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/text.hpp"
#include "shell/plugin.hpp"

namespace varno::desktop {

// The arguments (program path first) and working directory of a later launch.
using HandoffCallback =
    std::function<void(shell::App&, std::vector<std::string> args, std::string cwd)>;

// The feature "single-instance". `on_handoff` runs on the listener's worker
// thread, once per hand-off, strictly one after another.
shell::Plugin single_instance_plugin(HandoffCallback on_handoff);

// ------------------------------------------------------------ the parts

// UTF-8 with every ill-formed sequence (maximal subpart) replaced by U+FFFD.
using text::is_valid_utf8;
using text::utf8_lossy;

// "/tmp/" + identifier with "." and "-" as "_" + "_si.sock"; an error when the
// result holds a NUL byte or is longer than a socket address can carry.
inline constexpr size_t kMaxSocketPathBytes = 103;
Result<std::string> instance_socket_path(std::string_view identifier);

// The bytes a later launch sends: directory, two NULs, NUL-joined arguments.
std::string handoff_message(std::string_view cwd, std::span<const std::string> args);

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const Handoff&, const Handoff&) = default;
};
// What the listener makes of one connection's bytes; nothing for invalid UTF-8.
std::optional<Handoff> parse_handoff(std::string_view bytes);

// This process's working directory as raw bytes; empty when it can't be read.
std::string current_directory();
// This process's full argument list, program path included, as raw bytes.
std::vector<std::string> launch_arguments();

// ------------------------------------------------------------ the socket

// The listening socket of a first launch. The socket file stays for as long as
// the lock is held; release() (or the end of the process) deletes it, but only
// while the path still names our own socket.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Accepts and reads connections one at a time until stop(); runs on the
  // calling thread. Connections from other users are dropped unread.
  void serve(const std::function<void(Handoff)>& on_handoff);
  // Any thread: makes serve() return soon, even in the middle of a read.
  void stop();
  // Stops serving and deletes the socket file if it is still ours. Idempotent.
  void release();

  const std::string& path() const { return path_; }

 private:
  friend struct ListenerAccess;
  InstanceListener(std::string path, int listen_fd, int stop_fd, unsigned long dev,
                   unsigned long ino);
  std::string path_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  // Identity of our socket file, so we never delete a successor's.
  unsigned long dev_ = 0;
  unsigned long ino_ = 0;
  std::atomic<bool> released_{false};
};

enum class StartupDecision {
  Handoff,    // a copy of ours runs and has the message: end this process
  First,      // we hold the lock; `listener` is ready to serve
  Unguarded,  // run without lock or listener
};

struct StartupOutcome {
  StartupDecision decision = StartupDecision::Unguarded;
  std::shared_ptr<InstanceListener> listener;  // only for First
};

// Connects to `path` and hands `message` over to a listener of our own user;
// otherwise takes the lock when the path is free or stale. Never ends the process.
StartupOutcome decide_startup(const std::string& path, std::string_view message);

}  // namespace varno::desktop
