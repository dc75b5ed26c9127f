/*
 * A task queue behind one mutex, drained on the thread that calls pump() or run(). Tasks and event
 * handlers run with the mutex free, so they may post more work or request an exit themselves.
 * run() pumps until a code is set and the queue is empty, or until it idles with `stop_when_idle`
 * set; tasks posted after that are dropped.
 */
#include "platform/fake/fake_loop.hpp"

namespace varno::platform::fake {

void FakeLoop::post(Task task) {
  std::lock_guard lock(mu_);
  if (ended_) return;
  tasks_.push_back(std::move(task));
}

bool FakeLoop::request_exit(int32_t code) {
  std::lock_guard lock(mu_);
  if (!accepting) return false;
  exit_code_ = code;
  return true;
}

// An earlier code survives: request_exit(3) and then this ends with 3, cause Terminated; without
// one the code is 0.
void FakeLoop::terminate() {
  std::lock_guard lock(mu_);
  if (!accepting) return;
  if (!exit_code_) exit_code_ = 0;
  cause_ = ExitCause::Terminated;
}

std::optional<int32_t> FakeLoop::requested_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

size_t FakeLoop::pending() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

size_t FakeLoop::pump() {
  size_t ran = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return ran;
      t = std::move(tasks_.front());
      tasks_.pop_front();
    }
    t();
    ++ran;
  }
}

int32_t FakeLoop::run(RunEventHandler on_event) {
  on_event(RunEvent{.kind = RunEventKind::Ready});
  std::optional<int32_t> seen;
  for (;;) {
    pump();
    std::optional<int32_t> code;
    ExitCause cause{};
    {
      std::lock_guard lock(mu_);
      code = exit_code_;
      cause = cause_;
      // Set under the same lock that saw the queue empty, so a later request is refused and cannot
      // change the code.
      if (code && tasks_.empty()) accepting = false;
    }
    if (code && code != seen) {
      seen = code;
      on_event(RunEvent{.kind = RunEventKind::ExitRequested, .code = code, .cause = cause});
      continue;
    }
    if (code && pending() == 0) break;
    if (!code && pending() == 0 && stop_when_idle) break;
  }
  ExitCause cause{};
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    cause = cause_;
  }
  const int32_t result = requested_code().value_or(0);
  on_event(RunEvent{.kind = RunEventKind::Exit, .code = result, .cause = cause});
  return result;
}

}  // namespace varno::platform::fake
