// The shell's asynchronous worker pool: app-scheme requests, the instance
// listener, the update task and late command replies run here, never on the
// main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varno::shell {

class WorkerPool {
 public:
  // Threads start with the first task: a launch that hands over and ends, or
  // a test that never spawns, pays for none.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; one of the workers runs it. A task that never ends (a
  // listener) goes to spawn_long_running instead, which gives it a thread of
  // its own rather than holding a worker for good.
  // False when no thread could be started for it: the task is dropped (and
  // with it whatever it holds, so a scheme request still gets its answer).
  [[nodiscard]] bool spawn(std::function<void()> task);
  [[nodiscard]] bool spawn_long_running(std::function<void()> task);

 private:
  void work();
  unsigned size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace varno::shell
