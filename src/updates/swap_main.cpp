// varno-swap NEW APP: exchanges the two directories in one atomic step. Run as
// the administrator by the installer's privileged command, which reads its
// answer: "swapped" on success, "failed" otherwise (then it moves them itself).
#include <fcntl.h>

#include <cstdio>

int main(int argc, char** argv) {
  const bool ok = argc == 3 && ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0;
  std::puts(ok ? "swapped" : "failed");
  return 0;
}
