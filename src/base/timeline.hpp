// Start-up milestones for the start-up benchmark: each mark is one line,
// "<CLOCK_MONOTONIC nanoseconds> <what>", appended to the file named by
// VARNO_TIMELINE, so the benchmark can set them beside its own clock (the time
// it started the program, the service's requests, the screen's pixels). Only
// builds with the bed's hooks have them; a release build reads nothing from
// the environment.
#pragma once

#include <string_view>

namespace varno::timeline {

#ifdef VARNO_TIMELINE
// Cheap enough for the start-up path: one write, no allocation; any thread.
void mark(std::string_view what);
#else
inline void mark(std::string_view) {}
#endif

}  // namespace varno::timeline
