// The instance socket of a Unix desktop: a stream socket whose file names the
// running copy, with the peer's user checked both ways (only a process of our
// own user may hand us its arguments or receive ours), bounded reads and
// writes, and a file that is removed only while it is still ours. What the
// messages say is the single-instance feature's business, not this file's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

// $XDG_RUNTIME_DIR when it is an absolute path to a directory of this user that
// no one else may enter; nothing otherwise.
std::optional<std::string> private_runtime_directory();

// The user this process acts as (its effective user), whose peers alone may
// hand us their arguments.
unsigned long current_user_id();

// This process's working directory as raw bytes; empty when it can't be read.
std::string current_directory();
// This process's full argument list, program path included, as raw bytes.
std::vector<std::string> launch_arguments();

// The listening socket of a first launch. The socket file stays for as long as
// the lock is held; release() (or the end of the process) deletes it, but only
// while the path still names our own socket.
class InstanceListener {
 public:
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

  // Accepts and reads connections until stop(); runs on the calling thread and
  // calls `on_message` there with each message, one at a time, in the order
  // they are complete. Connections are read side by side, each within
  // kHandoffDeadline and up to `max_message_bytes` (a longer one is dropped
  // unread), so a client that is slow, idle or endless holds nobody else up.
  // Connections from other users are dropped unread.
  void serve(size_t max_message_bytes, const std::function<void(std::string)>& on_message);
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

}  // namespace varno::platform
