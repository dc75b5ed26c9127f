#include "shell/worker_pool.hpp"

namespace varno::shell {

WorkerPool::WorkerPool(unsigned threads) : size_(threads == 0 ? 1 : threads) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (threads_.empty()) {
      // Thread creation throws when the system is out of threads; callers run
      // in the toolkit's callbacks, where an exception would end the process.
      try {
        threads_.reserve(size_);
        for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        if (threads_.empty()) return false;
      }
    }
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

bool WorkerPool::spawn_long_running(std::function<void()> task) {
  // A task that never returns would starve the pool; it gets a thread of its own
  // that ends with the process.
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace varno::shell
