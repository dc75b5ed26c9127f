// The double's event loop: it runs only when the test pumps it, so a test
// decides exactly when "later" is.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/api/loop.hpp"

namespace varno::platform::fake {

class FakeLoop final : public EventLoop {
 public:
  FakeLoop() : main_(std::this_thread::get_id()) {}
  void post(Task task) override;
  bool request_exit(int32_t code) override;
  // Delivers Ready, then runs posted tasks until an exit is requested and the
  // queue is drained, then delivers Exit. Returns at once with the code when the
  // queue runs dry without an exit request and `stop_when_idle` is set.
  int32_t run(RunEventHandler on_event) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs the tasks posted so far (and those they post); returns how many ran.
  size_t pump();
  size_t pending() const;
  // The system's terminate request (a signal), as the backend receives it.
  void terminate();

  bool stop_when_idle = true;
  bool accepting = true;  // false: request_exit refuses, as a loop that has ended
  std::optional<int32_t> requested_code() const;

 private:
  mutable std::mutex mu_;
  std::deque<Task> tasks_;
  std::optional<int32_t> exit_code_;
  ExitCause cause_ = ExitCause::Requested;
  bool ended_ = false;
  std::thread::id main_;
};

}  // namespace varno::platform::fake
