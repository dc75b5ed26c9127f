// varno-swap NEW APP: exchanges the two directories in one atomic step. Run as
// the administrator by the installer's privileged command, which reads its
// answer: "swapped" on success, "failed" otherwise (then it moves them itself).
#include <cstdio>

#include "platform/posix/files.hpp"

int main(int argc, char** argv) {
  const bool ok = argc == 3 && varno::platform::exchange_paths(argv[1], argv[2]) == 0;
  std::puts(ok ? "swapped" : "failed");
  return 0;
}
