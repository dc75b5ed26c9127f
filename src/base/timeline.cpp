#include "base/timeline.hpp"

#ifdef VARNO_TIMELINE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace varno::timeline {

void mark(std::string_view what) {
  // Opened once: the marks sit on the path being measured.
  static const int fd = [] {
    const char* path = std::getenv("VARNO_TIMELINE");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char line[160];
  const int head = std::snprintf(line, sizeof line, "%lld%09ld ", static_cast<long long>(now.tv_sec),
                                 now.tv_nsec);
  if (head <= 0) return;
  size_t n = static_cast<size_t>(head);
  for (char c : what) {
    if (n + 1 >= sizeof line) break;
    line[n++] = c;
  }
  line[n++] = '\n';
  // One write per line: marks from several threads (and from the toolkit
  // module, which opens the file on its own) never interleave within a line.
  (void)!::write(fd, line, n);
}

}  // namespace varno::timeline
#endif
