// Where work that must not hold the main thread runs: app-scheme requests,
// the instance listener, the update task, notification deliveries. The
// program's executor is a pool of threads; a test's runs the work when the
// test says, so a test sees the work done without waiting for it.
#pragma once

#include <functional>
#include <memory>

namespace varno::shell {

class Executor {
 public:
  virtual ~Executor() = default;

  // Queues `task`, to be run once, off the caller's stack. A task that never
  // ends (a listener) goes to spawn_long_running instead, so that it holds no
  // worker others are waiting for.
  // False when the task could not be queued: it is dropped (and with it
  // whatever it holds, so a scheme request still gets its answer).
  [[nodiscard]] virtual bool spawn(std::function<void()> task) = 0;
  [[nodiscard]] virtual bool spawn_long_running(std::function<void()> task) = 0;
};

// Makes an executor running at most `threads` tasks at once. A feature whose
// work must not wait behind the shell's (a slow notification server) asks
// the application for one of its own.
using ExecutorFactory = std::function<std::unique_ptr<Executor>(unsigned threads)>;

}  // namespace varno::shell
