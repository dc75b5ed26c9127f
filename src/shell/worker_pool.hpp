// The program's executor: a fixed number of threads taking queued tasks in
// the order they came.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/executor.hpp"

namespace varno::shell {

class WorkerPool final : public Executor {
 public:
  // Threads start with the first task: a launch that hands over and ends, or
  // a test that never spawns, pays for none.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // One of the workers runs `task`; false when no thread could be started.
  [[nodiscard]] bool spawn(std::function<void()> task) override;
  // A thread of its own, which ends with the process.
  [[nodiscard]] bool spawn_long_running(std::function<void()> task) override;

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
