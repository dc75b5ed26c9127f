// The window state file with many records (labels of windows long gone stay in
// it): reading, formatting and writing it back, per record. Time per record
// must stay flat as the count grows; the quit waits for the write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/window_state.hpp"

namespace {

using varno::desktop::WindowRecord;
using varno::desktop::WindowRecords;

WindowRecords many(int64_t n) {
  WindowRecords records;
  for (int64_t i = 0; i < n; ++i) {
    records.emplace("ventana-" + std::to_string(i),
                    WindowRecord{640, 480, static_cast<int32_t>(i % 1000), 0, 0, 0, false, true, true,
                                 false});
  }
  return records;
}

void BM_Format(benchmark::State& state) {
  const auto records = many(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(varno::desktop::format_window_state(records));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Parse(benchmark::State& state) {
  const auto text = varno::desktop::format_window_state(many(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(varno::desktop::parse_window_state(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Save(benchmark::State& state) {
  const auto records = many(state.range(0));
  char tmpl[] = "/tmp/varno-bench-ws-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path file = std::filesystem::path(tmpl) / "app" / ".window-state.json";
  for (auto _ : state) {
    if (!varno::desktop::write_window_state_file(file, varno::desktop::format_window_state(records)))
      state.SkipWithError("save failed");
  }
  std::filesystem::remove_all(tmpl);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Format)->RangeMultiplier(10)->Range(1000, 100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->RangeMultiplier(10)->Range(1000, 100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
