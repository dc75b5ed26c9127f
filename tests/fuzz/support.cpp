#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varno::fuzz {

void broken(std::string_view what) {
  std::fprintf(stderr, "broken property: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

Result<> CountingEntropy::fill(std::span<std::byte> out) {
  for (auto& b : out) b = static_cast<std::byte>(next_++);
  return {};
}

namespace {

// Empties the directory open at `dir` (which it closes), then nothing is left
// of it but the name its parent removes.
bool empty_directory(int dir) {
  DIR* d = ::fdopendir(dir);
  if (d == nullptr) {
    ::close(dir);
    return false;
  }
  bool ok = true;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // Extracted trees may hold directories without write or search rights.
      ::fchmodat(::dirfd(d), e->d_name, 0700, 0);
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0 || !empty_directory(sub)) ok = false;
      if (::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) != 0) ok = false;
    } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
      ok = false;
    }
  }
  ::closedir(d);
  return ok;
}

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    // In memory where the system offers it: the extraction target makes and
    // removes a tree for every input.
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const auto parent = std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                            ? shm
                            : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "varno-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) broken("cannot make the scratch directory");
    path = pattern;
  }
  ~Scratch() { remove_tree_at(path); }
};

}  // namespace

bool remove_tree_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  ::chmod(path.c_str(), 0700);
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  const bool emptied = empty_directory(dir);
  return ::rmdir(path.c_str()) == 0 && emptied;
}

const std::filesystem::path& scratch_directory() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace varno::fuzz
