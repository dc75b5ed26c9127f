// g++ reports coverage by calling __sanitizer_cov_trace_pc at the start of each
// basic block, while the fuzz engine reads counters that it clears before each
// input. This turns the one into the other: each pair of consecutive blocks
// (an edge, so the same block reached from two places counts twice) is hashed
// into one counter of a table the engine is told about at start-up.
//
// In a program without the engine (a build tool or a test of the fuzz tree) the
// registration is absent and the counters are merely written.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end) __attribute__((weak));
void __sanitizer_cov_trace_pc();
}

namespace {

// Large enough that the libraries' blocks seldom share a counter, small enough
// that clearing and scanning it after every input stays cheap.
constexpr std::size_t kSlots = std::size_t{1} << 17;
alignas(64) uint8_t counters[kSlots];
thread_local uintptr_t previous = 0;

__attribute__((constructor(101))) void attach() {
  if (__sanitizer_cov_8bit_counters_init) __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  // Mix the address so that nearby blocks land far apart.
  pc = (pc ^ (pc >> 15)) * 0x9e3779b97f4a7c15ull;
  const uintptr_t block = pc >> 40;
  const std::size_t slot = (block ^ previous) & (kSlots - 1);
  previous = block >> 1;
  // Saturating: a counter that wraps to zero would hide the block.
  if (counters[slot] != 0xff) ++counters[slot];
}

// g++ also reports floating-point comparisons, which the engine has no use for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
