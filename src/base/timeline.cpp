#include "base/timeline.hpp"

#ifdef VARNO_TIMELINE
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace varno::timeline {

void mark(std::string_view what) {
  // Opened once: the marks sit on the path being measured.
  // Unbuffered and appending: each fwrite is one write at the file's end.
  static std::FILE* const file = [] {
    const char* path = std::getenv("VARNO_TIMELINE");
    if (path == nullptr || *path == '\0') return static_cast<std::FILE*>(nullptr);
    std::FILE* f = std::fopen(path, "ae");
    if (f != nullptr) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }();
  if (file == nullptr) return;
  // The steady clock is CLOCK_MONOTONIC, the benchmark's own clock.
  const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  char line[160];
  const int head = std::snprintf(line, sizeof line, "%lld ", now);
  if (head <= 0) return;
  size_t n = static_cast<size_t>(head);
  for (char c : what) {
    if (n + 1 >= sizeof line) break;
    line[n++] = c;
  }
  line[n++] = '\n';
  // One write per line: marks from several threads (and from the toolkit
  // module, which opens the file on its own) never interleave within a line.
  (void)std::fwrite(line, 1, n, file);
}

}  // namespace varno::timeline
#endif
