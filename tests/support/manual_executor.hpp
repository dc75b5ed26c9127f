// The executor of the unit tests: work waits in one queue until the test runs
// it, on the test's own thread, so a test sees exactly what was queued and in
// which order, and never waits for a thread to get round to it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/executor.hpp"

namespace varno::testing {

class ManualExecutor final : public shell::Executor {
 public:
  bool spawn(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    return true;
  }
  // A listener queued here runs when the test says, like any other task: a
  // test that runs one owns its end.
  bool spawn_long_running(std::function<void()> task) override { return spawn(std::move(task)); }

  // Runs the oldest queued task; false when there was none.
  bool run_one() {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return false;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    return true;
  }
  // Runs queued tasks, those they queue included, until none is left; how many ran.
  size_t run_all() {
    size_t ran = 0;
    while (run_one()) ++ran;
    return ran;
  }
  size_t pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  // For an application under test: its executor and every one it makes for a
  // feature put their work in this one queue.
  shell::ExecutorFactory factory() {
    return [this](unsigned) -> std::unique_ptr<shell::Executor> { return std::make_unique<Handle>(*this); };
  }

 private:
  class Handle final : public shell::Executor {
   public:
    explicit Handle(ManualExecutor& to) : to_(to) {}
    bool spawn(std::function<void()> task) override { return to_.spawn(std::move(task)); }
    bool spawn_long_running(std::function<void()> task) override { return to_.spawn_long_running(std::move(task)); }

   private:
    ManualExecutor& to_;
  };

  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace varno::testing
