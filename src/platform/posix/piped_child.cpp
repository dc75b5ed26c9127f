/*
 * Runs a helper process over a socket pair and reads lines and counted bytes from a descriptor.
 * start() gives the child one end as both standard streams and keeps the other with the pid, which
 * also records whether a child is left to reap: wait() and kill() do nothing once it is -1.
 * DescriptorReader shares one buffer between its calls, so a header line can be followed by raw
 * bytes without losing what was read ahead.
 */
#include "platform/posix/piped_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "base/os_error.hpp"
#include "platform/posix/spawn_args.hpp"

namespace varno::platform {

Result<PipedChild> PipedChild::start(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // A socket rather than two pipes: a write to a child that has gone is then
  // an error value (MSG_NOSIGNAL), not a SIGPIPE that would end us.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(os::error_text("socketpair", errno));
  UniqueFd ours(fds[0]);
  UniqueFd theirs(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies dup2 makes stay open across exec, while the pair's own descriptors are
  // close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const EmptySignalMask attr;

  std::string arg0;
  auto argv = make_argv(program, args, arg0);
  ChildEnvironment env;

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, arg0.c_str(), &actions, attr.get(), argv.data(), env.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return fail(os::error_text("posix_spawn", rc));
  return PipedChild(pid, std::move(ours));
}

// The source is left with -1, so its destructor cannot kill the child that now belongs to the new
// object.
PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::move(other.fd_)) {}

PipedChild::~PipedChild() { kill(); }

Result<> PipedChild::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os::error_text("send", errno));
    }
    // The socket may take only part: of 10 bytes with 4 sent, 6 remain for the next round.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int PipedChild::wait() {
  if (pid_ < 0) return -1;
  // Cleared before the wait, so a second call or the destructor cannot touch a pid the system may
  // have given to another process.
  const auto code = wait_for_exit(static_cast<pid_t>(std::exchange(pid_, -1)));
  return code ? *code : -1;
}

void PipedChild::kill() {
  if (pid_ < 0) return;
  (void)::kill(static_cast<pid_t>(pid_), SIGKILL);
  (void)wait();
}

Result<std::string> DescriptorReader::line(std::size_t limit) {
  std::size_t scanned = 0;
  for (;;) {
    if (auto nl = buffer_.find('\n', scanned); nl != std::string::npos) {
      std::string out = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return out;
    }
    // What is buffered holds no newline, so the next search starts at the bytes fill() adds.
    scanned = buffer_.size();
    if (buffer_.size() > limit) return fail("a line is too long");
    auto n = fill();
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail("the input ended in the middle of a line");
  }
}

Result<std::vector<unsigned char>> DescriptorReader::exactly(std::uint64_t size) {
  std::vector<unsigned char> out;
  try {
    // Bytes that line() read past its newline come first: with 10 buffered and a size of 25, 15
    // are left to read.
    const std::uint64_t first = std::min<std::uint64_t>(size, buffer_.size());
    out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(first));
    buffer_.erase(0, static_cast<std::size_t>(first));
    unsigned char chunk[65536];
    while (out.size() < size) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, size - out.size()));
      const ssize_t n = ::read(fd_, chunk, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os::error_text("read", errno));
      if (n == 0) return fail("the input ended early");
      out.insert(out.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  return out;
}

// May block until the other side writes or closes. Bytes that arrive stay buffered for the next
// call, and a read error counts as not at the end.
bool DescriptorReader::at_end() {
  if (!buffer_.empty()) return false;
  auto n = fill();
  return n && *n == 0;
}

Result<std::size_t> DescriptorReader::fill() {
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os::error_text("read", errno));
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

long current_process_id() { return static_cast<long>(::getpid()); }

void become_piped_child(long parent) {
#ifdef __linux__
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // Asked after the death signal is set: a parent that ended before that sends no signal, but its
  // id no longer matches.
  if (static_cast<long>(::getppid()) != parent) ::_exit(1);
  ::close_range(3, ~0u, 0);
}

}  // namespace varno::platform
