// One file on purpose, though long: the listener and the start-up decision
// share the rules for the socket file (who may own it, when it may be removed)
// and the record of the socket this process owns, which must stay private to
// them.
#include "platform/posix/instance_socket.hpp"

#include "platform/posix/atomic_file.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/system.hpp"
#include "platform/posix/user_dirs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace varno::platform {

std::optional<std::string> private_runtime_directory() {
  const auto runtime = user_directories().runtime;
  if (!runtime) return std::nullopt;
  const char* dir = runtime->c_str();
  // A directory that others may enter or that isn't ours could let them take
  // the path before us or see who connects: /tmp with our uid is safer then,
  // since the peer checks guard it and another user's file there is left alone.
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return std::string(dir);
}

unsigned long current_user_id() { return ::geteuid(); }

std::string current_directory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::vector<std::string> launch_arguments() {
  // The kernel's copy of argv: the only place that still has argument 0 and the
  // exact bytes of every argument whatever the caller of main did with them.
  // Far above what the kernel lets a command line be.
  std::string raw = read_whole_file("/proc/self/cmdline", 64u << 20).value_or(std::string());
  std::vector<std::string> args;
  if (raw.empty()) {
    const auto exe = system_processes().current_executable();
    args.push_back(exe ? exe->string() : std::string());
    return args;
  }
  // Every argument ends with a NUL; a program that rewrote its argv may leave
  // the last one unterminated.
  if (raw.back() == '\0') raw.pop_back();
  std::string_view rest = raw;
  for (;;) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

// ------------------------------------------------------------ the socket

namespace {

bool fill_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

using Clock = std::chrono::steady_clock;

// Blocking calls on `fd` give up with EAGAIN once `deadline` has passed.
bool limit_to(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{static_cast<time_t>(left.count() / 1000000),
             static_cast<suseconds_t>(left.count() % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

// A listener whose queue is full makes connect() wait for room; the wait ends
// at `deadline`.
int connect_to(int fd, const std::string& path, Clock::time_point deadline) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!fill_address(path, addr, len)) return ENAMETOOLONG;
  for (;;) {
    if (!limit_to(fd, deadline)) return EAGAIN;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// The path is ours, but another user can still bind a socket there first (under
// /tmp anyone may): only a peer running as our own user may receive our
// arguments or hand us its own.
bool peer_is_our_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Sends in pieces of at most 8 KiB; false when the peer went away or did not
// take it all by `deadline`.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline, int& err) {
  constexpr size_t kChunk = 8192;
  while (!bytes.empty()) {
    if (!limit_to(fd, deadline)) {
      err = EAGAIN;
      return false;
    }
    const ssize_t n = ::send(fd, bytes.data(), std::min(bytes.size(), kChunk), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct FileId {
  unsigned long dev = 0, ino = 0;
  uid_t uid = 0;
  bool socket = false;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino),
                st.st_uid, S_ISSOCK(st.st_mode)};
}

// Deletes `path` only while it still is the file we created.
void unlink_if_same(const char* path, unsigned long dev, unsigned long ino) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return;
  if (static_cast<unsigned long>(st.st_dev) != dev || static_cast<unsigned long>(st.st_ino) != ino)
    return;
  ::unlink(path);
}

// A short private name beside the instance socket (in the same directory, so
// that it can be linked there), where a socket is bound and made to listen
// before it is linked to the shared path.
std::string temp_socket_path(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  char buf[64];
  std::snprintf(buf, sizeof buf, ".si-%ld-%u.sock", static_cast<long>(::getpid()),
                counter.fetch_add(1));
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + buf;
}

// The socket file of this process, removed when the process ends normally even
// if the application never delivered its exit event. Plain storage: it must
// still be usable while static objects are being destroyed.
struct OwnedSocket {
  std::atomic<bool> armed{false};
  pid_t pid = 0;
  unsigned long dev = 0, ino = 0;
  char path[sizeof(sockaddr_un::sun_path)] = {};
};
OwnedSocket g_owned;

void remove_owned_socket() {
  // A forked child that exits must not take its parent's lock away.
  if (!g_owned.armed.exchange(false) || g_owned.pid != ::getpid()) return;
  unlink_if_same(g_owned.path, g_owned.dev, g_owned.ino);
}

void arm_owned_socket(const std::string& path, unsigned long dev, unsigned long ino) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(remove_owned_socket); });
  std::memcpy(g_owned.path, path.c_str(), std::min(path.size() + 1, sizeof g_owned.path));
  g_owned.path[sizeof g_owned.path - 1] = '\0';
  g_owned.pid = ::getpid();
  g_owned.dev = dev;
  g_owned.ino = ino;
  g_owned.armed = true;
}

void disarm_owned_socket(unsigned long dev, unsigned long ino) {
  if (g_owned.dev == dev && g_owned.ino == ino) g_owned.armed = false;
}

bool transient_accept_error(int err) {
  switch (err) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      return false;
    default:
      return true;
  }
}

bool resource_shortage(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

struct ListenerAccess {
  static std::shared_ptr<InstanceListener> make(std::string path, int listen_fd, unsigned long dev,
                                                unsigned long ino) {
    const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd < 0) return nullptr;
    return std::shared_ptr<InstanceListener>(
        new InstanceListener(std::move(path), listen_fd, stop_fd, dev, ino));
  }
};

InstanceListener::InstanceListener(std::string path, int listen_fd, int stop_fd, unsigned long dev,
                                   unsigned long ino)
    : path_(std::move(path)), listen_fd_(listen_fd), stop_fd_(stop_fd), dev_(dev), ino_(ino) {
  arm_owned_socket(path_, dev_, ino_);
}

InstanceListener::~InstanceListener() {
  release();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void InstanceListener::stop() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
}

void InstanceListener::release() {
  if (released_.exchange(true)) return;
  // The file goes first, so a launch that starts now finds the path free rather
  // than refused and never mistakes us for a crashed copy.
  unlink_if_same(path_.c_str(), dev_, ino_);
  disarm_owned_socket(dev_, ino_);
  ::shutdown(listen_fd_, SHUT_RDWR);
  stop();
}

namespace {

// One accepted connection whose message is not complete yet.
struct PendingHandoff {
  int fd = -1;
  Clock::time_point deadline;
  std::string bytes;
};

enum class ReadState { More, Complete, Drop };

// Reads what `p` has for us now, without waiting; a message longer than a
// message may be is dropped with the rest of it unread.
ReadState read_some(PendingHandoff& p, size_t max_message_bytes) {
  std::array<char, 65536> buf{};
  for (;;) {
    const size_t room = max_message_bytes + 1 - p.bytes.size();
    const ssize_t n = ::read(p.fd, buf.data(), std::min(buf.size(), room));
    if (n > 0) {
      p.bytes.append(buf.data(), static_cast<size_t>(n));
      if (p.bytes.size() > max_message_bytes) return ReadState::Drop;
      continue;
    }
    if (n == 0) return ReadState::Complete;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::More : ReadState::Drop;
  }
}

}  // namespace

void InstanceListener::serve(size_t max_message_bytes, const std::function<void(std::string)>& on_message) {
  std::vector<PendingHandoff> pending;
  const auto drop = [&](size_t i) {
    ::close(pending[i].fd);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  struct CloseAll {
    std::vector<PendingHandoff>& pending;
    ~CloseAll() {
      for (auto& p : pending) ::close(p.fd);
    }
  } close_all{pending};

  // Room for every connection up front: out of memory later, the loop itself
  // allocates nothing and only the message that needed it is lost.
  std::vector<pollfd> fds;
  fds.reserve(kMaxPendingHandoffs + 2);
  pending.reserve(kMaxPendingHandoffs);
  for (;;) {
    fds.clear();
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    int timeout_ms = -1;
    const auto now = Clock::now();
    for (const auto& p : pending) {
      fds.push_back({p.fd, POLLIN, 0});
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(std::max(p.deadline - now, Clock::duration{}));
      const int ms = static_cast<int>(left.count());
      if (timeout_ms < 0 || ms < timeout_ms) timeout_ms = ms;
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    // Messages first, oldest connection first; `fds` and `pending` line up from 2 on.
    std::vector<std::string> complete;
    for (size_t i = pending.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      ReadState state = ReadState::Drop;
      try {
        state = read_some(pending[i], max_message_bytes);
        if (state == ReadState::Complete) {
          complete.push_back(std::move(pending[i].bytes));  // newest first
        }
      } catch (const std::bad_alloc&) {
        // Out of memory for this one message: it is dropped, the listener goes on.
        state = ReadState::Drop;
      }
      if (state != ReadState::More) drop(i);
    }
    const auto after = Clock::now();
    for (size_t i = pending.size(); i-- > 0;) {
      if (pending[i].deadline <= after) drop(i);
    }
    for (auto h = complete.rbegin(); h != complete.rend(); ++h) {  // oldest first
      try {
        on_message(std::move(*h));
      } catch (...) {
        // A failing hand-off must never end the listener.
      }
    }

    if (fds[1].revents == 0) continue;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) {
      const int err = errno;
      if (!transient_accept_error(err)) return;
      // Out of descriptors or memory: give the system a moment rather than spin.
      if (resource_shortage(err)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!peer_is_our_user(conn)) {
      ::close(conn);
      continue;
    }
    // Room for the newcomer: a launch that is still sending after all the
    // others arrived is the least likely to be one.
    if (pending.size() >= kMaxPendingHandoffs) drop(0);
    try {
      pending.push_back({conn, Clock::now() + kHandoffDeadline, {}});
    } catch (const std::bad_alloc&) {
      ::close(conn);
    }
  }
}

// ------------------------------------------------------------ the decision

namespace {

enum class Claim { Taken, Exists, Failed };

// Binds and listens on a private name first and only then links it to the shared
// path: the path never names a socket that refuses connections, so a launch
// running at the same moment can't take a live lock for a stale one, and link()
// lets exactly one of several simultaneous launches win.
Claim claim(const std::string& path, std::shared_ptr<InstanceListener>& out) {
  const int fd = unix_socket();
  if (fd < 0) return Claim::Failed;
  std::string temp;
  sockaddr_un addr;
  socklen_t len = 0;
  bool bound = false;
  for (int attempt = 0; attempt < 8 && !bound; ++attempt) {
    temp = temp_socket_path(path);
    if (!fill_address(temp, addr, len)) break;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      bound = true;
    } else if (errno != EADDRINUSE) {
      break;
    }
  }
  if (!bound || ::chmod(temp.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    if (bound) ::unlink(temp.c_str());
    ::close(fd);
    return Claim::Failed;
  }
  const auto id = file_id(temp);
  const int linked = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (linked == EEXIST) {
    ::close(fd);
    return Claim::Exists;
  }
  if (linked != 0 || !id) {
    ::close(fd);
    return Claim::Failed;
  }
  out = ListenerAccess::make(path, fd, id->dev, id->ino);
  if (!out) {
    unlink_if_same(path.c_str(), id->dev, id->ino);
    ::close(fd);
    return Claim::Failed;
  }
  return Claim::Taken;
}

enum class Stale { Removed, NotOurs };

// The path refused us: a crashed copy's file.
Stale remove_stale(const std::string& path) {
  const auto id = file_id(path);
  if (!id) return Stale::Removed;
  // We can't and mustn't take away another user's file, nor anything that is
  // not a socket: that was put there by someone, not left by a crash.
  if (id->uid != ::geteuid() || !id->socket) return Stale::NotOurs;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Stale::NotOurs;
  return Stale::Removed;
}

// Launches that start together take their decisions one after another. Without
// that, two of them can both find a crashed copy's file, and the second would
// delete the first one's fresh socket and run beside it. The lock is a socket
// bound in the abstract namespace under the instance path's name: exclusive,
// no file to leave behind, and gone with its process however that ends.
class DecisionLock {
 public:
  explicit DecisionLock(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path + 1, path.data(), path.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    fd_.reset(unix_socket());
    if (!fd_.ok()) return;
    // Another launch holds it for the few microseconds of its decision. Should
    // it be held far longer (a stopped process, or another user squatting on
    // the name), decide without it rather than not start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) {
        release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

}  // namespace

StartupOutcome decide_startup(const std::string& path, std::string_view message,
                              Clock::duration limit) {
  StartupOutcome outcome;
  const auto deadline = Clock::now() + limit;
  DecisionLock lock(path);
  // Each round ends in a decision unless another launch changed the path under
  // us; a few rounds settle any such race.
  for (int round = 0; round < 8; ++round) {
    const int fd = unix_socket();
    if (fd < 0) return outcome;
    int err = connect_to(fd, path, deadline);
    if (err == 0) {
      if (!peer_is_our_user(fd)) {
        ::close(fd);
        return outcome;
      }
      // The running copy is found; a long message need not hold up other launches.
      lock.release();
      const bool sent = send_all(fd, message, deadline, err);
      ::close(fd);
      if (sent) {
        outcome.decision = StartupDecision::Handoff;
        return outcome;
      }
      // The copy went away while we wrote: look at the path again.
      if (err == EPIPE || err == ECONNRESET) continue;
      return outcome;
    }
    ::close(fd);
    if (err == ECONNREFUSED) {
      if (remove_stale(path) == Stale::NotOurs) return outcome;
    } else if (err != ENOENT) {
      return outcome;
    }
    switch (claim(path, outcome.listener)) {
      case Claim::Taken:
        outcome.decision = StartupDecision::First;
        return outcome;
      case Claim::Exists:
        continue;
      case Claim::Failed:
        return outcome;
    }
  }
  return outcome;
}

}  // namespace varno::platform
