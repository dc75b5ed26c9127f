#include "platform/posix/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/posix/fd.hpp"

namespace varno::platform {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the directory `name` in `dirfd`, which `st` describes, after giving its
// owner the rights that emptying it needs. Refuses anything that is no longer
// the directory `st` saw.
UniqueFd open_subdir(int dirfd, const std::string& name, const struct stat& st) {
  if ((st.st_mode & 0700) != 0700) (void)::fchmodat(dirfd, name.c_str(), (st.st_mode | 0700) & 07777, 0);
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now {};
  if (!fd.ok() || ::fstat(fd.get(), &now) != 0 || !same_file(now, st)) return UniqueFd();
  return fd;
}

// Unlinks every entry of `dir` that is not a directory and returns the names of
// those that are, to be emptied one after the other.
std::vector<std::string> unlink_files(int dir, dev_t device) {
  std::vector<std::string> subdirs;
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return subdirs;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return subdirs;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      (void)::unlinkat(dir, name.c_str(), 0);
    } else if (st.st_dev == device) {
      subdirs.push_back(name);
    }
  }
  ::closedir(d);
  return subdirs;
}

struct Level {
  std::string name;   // in the directory above
  struct stat st;     // of this directory, to recognise it from below
  std::vector<std::string> subdirs;  // still to empty and remove
};

void remove_at(int top, const std::string& name) {
  struct stat st {};
  if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    (void)::unlinkat(top, name.c_str(), 0);
    return;
  }
  UniqueFd cur = open_subdir(top, name, st);
  if (!cur.ok()) return;
  const dev_t device = st.st_dev;
  std::vector<Level> path;
  path.push_back(Level{name, st, unlink_files(cur.get(), device)});
  while (!path.empty()) {
    if (!path.back().subdirs.empty()) {
      const std::string child = std::move(path.back().subdirs.back());
      path.back().subdirs.pop_back();
      struct stat cst {};
      if (::fstatat(cur.get(), child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(cst.st_mode)) {
        (void)::unlinkat(cur.get(), child.c_str(), 0);
        continue;
      }
      UniqueFd next = open_subdir(cur.get(), child, cst);
      if (!next.ok()) continue;
      cur = std::move(next);
      path.push_back(Level{child, cst, unlink_files(cur.get(), device)});
      continue;
    }
    // This directory is as empty as it gets: climb and remove it.
    const Level done = std::move(path.back());
    path.pop_back();
    if (path.empty()) {
      (void)::unlinkat(top, done.name.c_str(), AT_REMOVEDIR);
      return;
    }
    UniqueFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat ust {};
    // Someone moved the tree while we were in it: stop rather than remove
    // whatever ".." is now.
    if (!up.ok() || ::fstat(up.get(), &ust) != 0 || !same_file(ust, path.back().st)) return;
    cur = std::move(up);
    (void)::unlinkat(cur.get(), done.name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void remove_tree(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  if (!p.has_filename()) p = p.parent_path();  // a trailing slash
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return;
  const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  UniqueFd top(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.ok()) return;
  remove_at(top.get(), name);
}

}  // namespace varno::platform
