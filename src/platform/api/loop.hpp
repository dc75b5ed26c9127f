// The event loop: the main thread's queue of tasks and the run events of the
// application's life.
//
// Threads: post() and request_exit() from any thread; run() on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace varno::platform {

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

// Why the loop is ending: asked by the program, or told by the system (the
// session ends, a terminate signal). The second leaves no time for questions.
enum class ExitCause { Requested, Terminated };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int32_t> code;            // ExitRequested / Exit
  ExitCause cause = ExitCause::Requested;  // ExitRequested / Exit
  bool has_visible_windows = false;        // Reopen
};

using Task = std::function<void()>;
using RunEventHandler = std::function<void(const RunEvent&)>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs `task` on the main thread, after every task posted before it. Never
  // waits. Tasks posted after the loop has ended are dropped.
  virtual void post(Task task) = 0;

  // Asks the loop to end with `code`. Returns false once the loop can no longer
  // take requests (it has ended or is ending).
  virtual bool request_exit(int32_t code) = 0;

  // Main thread only. Delivers Ready once the loop runs, ExitRequested for every
  // accepted request (the system's terminate request included, code 0, cause
  // Terminated), then Exit once when the loop ends, and returns the exit code.
  virtual int32_t run(RunEventHandler on_event) = 0;

  virtual bool on_main_thread() const = 0;
};

}  // namespace varno::platform
