// App scheme serving: answers per second and per-answer latency (p50, p99) for
// the boot screen document and a logo, straight through the handler and through
// a worker thread as the program serves them.
#include <benchmark/benchmark.h>
#include <varno/settings.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/system.hpp"
#include "content/scheme.hpp"

namespace {

using namespace varno;
using Clock = std::chrono::steady_clock;

// Spells out by hand the policy text that content_security_policy in src/app/config.cpp makes for
// an https origin, with both modify flags on as make_generated_context sets them. A change there
// has to be repeated here, or the benchmark times answers under a different policy.
content::SchemePolicy policy() {
  return {std::string("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                      "script-src 'self'; connect-src https://") +
              settings::service_host,
          true, true};
}

void report(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  // Takes the sample at the rank rounded down, without interpolation, so the vector must already
  // be sorted: with 1000 samples, 0.99 * 999 = 989.01 picks index 989 and 0.50 picks index 499.
  const auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.SetItemsProcessed(state.iterations());
}

void BM_Answer(benchmark::State& state, const char* url) {
  const auto assets = content::embedded_assets();
  const auto p = policy();
  auto& entropy = platform::system_entropy();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = content::answer(*assets, p, entropy, url);
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(r);
    // Recording stops once the reserved room (at least 1048576 samples) is full, so the vector
    // never reallocates inside the loop. Later rounds still count as items but not in the
    // percentiles.
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  report(state, micros);
}

// One worker thread with a queue, standing in for the pool.
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  void spawn(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        // Stopping takes effect only on an empty queue, so tasks queued before the destructor ran
        // are still carried out before join returns.
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the lock released, so spawn can queue more work meanwhile.
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  // Declared last so that the mutex, condition, queue and flag exist before the constructor starts
  // loop on them.
  std::thread thread_;
};

void BM_Serve(benchmark::State& state, const char* url) {
  const auto scheme = std::make_shared<const content::AppScheme>(content::embedded_assets(), policy(),
                                                                 platform::system_entropy());
  Worker worker;
  const content::Spawner spawn = [&](std::function<void()> t) { worker.spawn(std::move(t)); };
  std::vector<double> micros;
  micros.reserve(1 << 20);
  for (auto _ : state) {
    std::promise<platform::SchemeResponse> done;
    auto answered = done.get_future();
    const auto t0 = Clock::now();
    content::serve(scheme, url, spawn,
                   platform::Responder::calling([&](platform::SchemeResponse r) { done.set_value(std::move(r)); }),
                   nullptr);
    // Blocks until the answer is in, so one request is in flight at a time and the sample includes
    // the hand-over between threads.
    auto r = answered.get();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(r);
    if (micros.size() < micros.capacity()) {
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  report(state, micros);
}

BENCHMARK_CAPTURE(BM_Answer, index_html, "varno://localhost/index.html");
BENCHMARK_CAPTURE(BM_Answer, root, "varno://localhost/");
BENCHMARK_CAPTURE(BM_Answer, png, "varno://localhost/aguila-blanca.png");
BENCHMARK_CAPTURE(BM_Answer, script, "varno://localhost/arranque.js");
// Wall time decides the number of rounds here, because work on the worker thread does not show in
// the benchmark thread's CPU time.
BENCHMARK_CAPTURE(BM_Serve, index_html, "varno://localhost/index.html")->UseRealTime();
BENCHMARK_CAPTURE(BM_Serve, png, "varno://localhost/aguila-blanca.png")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
