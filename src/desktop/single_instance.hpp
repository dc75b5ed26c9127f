// One running copy per application identifier and user. The first launch owns a
// Unix socket in the user's runtime directory (or under /tmp/, named with the
// user's id); a later launch hands its working directory and arguments to it
// there and ends with status 0 before anything of it is visible.
//
// The decision runs in the feature's init hook, which the shell calls before the
// toolkit is loaded, so nothing here may pull in anything slow to load.
#pragma once

#include <atomic>
#include <chrono>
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

// The identifier with "." and "-" as "_". The socket is `runtime_dir`/<that>
// "_si.sock" when a private runtime directory is given (and the path fits), else
// "/tmp/"<that>"_"<uid>"_si.sock": one per user either way, so one user's copy
// never stands in the way of another's. An error when the path holds a NUL
// byte or is longer than a socket address can carry.
inline constexpr size_t kMaxSocketPathBytes = 103;
Result<std::string> instance_socket_path(std::string_view identifier,
                                         const std::optional<std::string>& runtime_dir,
                                         unsigned long uid);
// The same for this process's user, from its environment.
Result<std::string> instance_socket_path(std::string_view identifier);
// $XDG_RUNTIME_DIR when it is an absolute path to a directory of this user that
// no one else may enter; nothing otherwise.
std::optional<std::string> private_runtime_directory();

// A hand-off is a working directory and a command line; the listener drops any
// message longer than this unread, so no client can make it hold more.
inline constexpr size_t kMaxHandoffBytes = 512 * 1024;

// The bytes a later launch sends: directory, two NULs, NUL-joined arguments.
// Arguments that would take it past kMaxHandoffBytes are left off, from the
// first one that doesn't fit (and a directory that alone doesn't fit is sent
// empty), so a launch with a huge command line still brings the window forward.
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

  // Accepts and reads connections until stop(); runs on the calling thread and
  // calls `on_handoff` there, one hand-off at a time, in the order their
  // messages are complete. Connections are read side by side, each within
  // kHandoffDeadline and up to kMaxHandoffBytes, so a client that is slow, idle
  // or endless holds nobody else up. Connections from other users are dropped
  // unread.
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

// How long a connection may take to deliver its message, and how many may be
// open at once (the oldest is dropped to make room for a new one).
inline constexpr auto kHandoffDeadline = std::chrono::seconds(5);
inline constexpr size_t kMaxPendingHandoffs = 32;
// How long a later launch tries to reach the running copy and hand its message
// over. A copy that accepts nothing for that long (its queue full, its listener
// stuck) brings no window forward either, so the launch then runs unguarded:
// the user gets a working window rather than a launch that never ends.
inline constexpr auto kLaunchDeadline = std::chrono::seconds(3);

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
// otherwise takes the lock when the path is free or stale. Never ends the
// process, and gives up (running unguarded) once `deadline` has passed.
StartupOutcome decide_startup(const std::string& path, std::string_view message,
                              std::chrono::steady_clock::duration deadline = kLaunchDeadline);

}  // namespace varno::desktop
