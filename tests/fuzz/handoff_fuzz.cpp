// The hand-off: the bytes a later launch sends, through the real listener on a
// real socket. What the listener delivers is what parse_handoff makes of the
// bytes, which re-encodes to a message that parses the same; a message far
// beyond any command line is dropped unread.
//
// An input that starts with 0xff is repeated to 8 MiB before it is sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/single_instance.hpp"
#include "platform/posix/instance_socket.hpp"
#include "support.hpp"

using varno::desktop::Handoff;
using varno::fuzz::check;

namespace {

constexpr size_t kHugeMessage = size_t{8} << 20;
constexpr std::string_view kMarkerCwd = "\x01marker";

class Listener {
 public:
  Listener() {
    // Beside the temporary sockets the listener binds first and then links to
    // this name, which must be on their file system.
    path_ = (std::filesystem::temp_directory_path() / ("varno-fuzz-si-" + std::to_string(::getpid()) + ".sock"))
                .string();
    auto outcome = varno::platform::decide_startup(path_, "");
    check(outcome.decision == varno::platform::StartupDecision::First && outcome.listener,
          "the first launch holds the lock");
    listener_ = std::move(outcome.listener);
    thread_ = std::thread([this] {
      // As the single-instance feature takes them: bytes that are no hand-off
      // (not UTF-8) are dropped.
      listener_->serve(varno::desktop::kMaxHandoffBytes, [this](std::string message) {
        auto h = varno::desktop::parse_handoff(message);
        if (!h) return;
        std::lock_guard lock(mu_);
        received_.push_back(std::move(*h));
        cv_.notify_all();
      });
    });
  }
  ~Listener() {
    listener_->release();
    thread_.join();
  }

  // Everything delivered for `bytes`: a marker hand-off follows them, and the
  // listener serves connections in order.
  std::vector<Handoff> deliver(std::string_view bytes) {
    send(bytes);
    const std::string tag = std::to_string(++marker_);
    const std::string marker = varno::desktop::handoff_message(kMarkerCwd, std::vector<std::string>{tag});
    send(marker);
    std::unique_lock lock(mu_);
    const bool arrived = cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      return !received_.empty() && received_.back().cwd == kMarkerCwd && received_.back().args == std::vector{tag};
    });
    check(arrived, "the listener serves the next launch");
    std::vector<Handoff> out(received_.begin(), received_.end() - 1);
    received_.clear();
    return out;
  }

 private:
  void send(std::string_view bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, "a socket can be made");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    check(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0, "the listener accepts");
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // a listener that drops a long message may close first
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  }

  std::string path_;
  std::shared_ptr<varno::platform::InstanceListener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Handoff> received_;
  unsigned long marker_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  std::string bytes(varno::fuzz::as_text(data, size));

  if (!bytes.empty() && static_cast<uint8_t>(bytes[0]) == 0xff) {
#ifdef VARNO_KNOWN_FAULT_HANDOFF_WITHOUT_CAP
    return 0;
#endif
    std::string huge;
    huge.reserve(kHugeMessage);
    const std::string_view unit = bytes.size() > 1 ? std::string_view(bytes).substr(1) : std::string_view("\0", 1);
    while (huge.size() < kHugeMessage) huge.append(unit);
    check(listener.deliver(huge).empty(), "a message of megabytes is dropped");
    return 0;
  }

  const auto parsed = varno::desktop::parse_handoff(bytes);
  // Indistinguishable from the marker that ends each delivery.
  if (parsed && parsed->cwd == kMarkerCwd) return 0;
  if (parsed) {
    const std::string again = varno::desktop::handoff_message(parsed->cwd, parsed->args, parsed->activation_token);
    check(varno::desktop::parse_handoff(again) == parsed, "a hand-off re-encodes to itself");
    check(!parsed->args.empty(), "a hand-off has an argument list");
  }
  const auto delivered = listener.deliver(bytes);
  check(delivered.size() == (parsed ? 1u : 0u), "one connection is one hand-off or none");
  if (parsed) check(delivered.front() == *parsed, "the listener delivers what the bytes say");
  return 0;
}
