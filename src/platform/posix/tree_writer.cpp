/*
 * Writes directories, files and links below one root directory that is held open as a descriptor.
 * Each entry method reaches its parent through open_dir(), which walks down from the root one
 * component at a time and refuses links, and then creates the last part by name in that parent.
 * Files and links first clear their name; a directory that already exists is kept. Directory modes
 * and times are only noted in dirs_, and finish() applies them, so it must come after the last
 * entry. An entry's `parts` must hold at least one name.
 */
#include "platform/posix/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace varno::platform {
namespace {

using os::error_text;

// Builds the path finish() shows in its errors, as no caller hands it a text.
std::string join(const TreeWriter::Parts& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Sets access and modification time alike, by name for a symbolic link and through the descriptor
// otherwise. Failures are dropped: a wrong time does not fail the entry.
void set_times(int dirfd, const char* name, int fd, const std::optional<EntryTime>& mtime, int flags) {
  if (!mtime) return;
  const timespec t{static_cast<time_t>(mtime->seconds), mtime->nanoseconds};
  const timespec times[2] = {t, t};
  if (name != nullptr) (void)::utimensat(dirfd, name, times, flags);
  else (void)::futimens(fd, times);
}

// An entry replaces whatever non-directory an earlier one left at its name.
Result<> clear_leaf(int pfd, const std::string& leaf, std::string_view shown) {
  struct stat st {};
  // A name that cannot be looked at passes as free; the creating call that follows fails on a name
  // in use and reports the trouble itself.
  if (::fstatat(pfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISDIR(st.st_mode)) return fail(fmt::format("cannot replace the directory {}", shown));
  if (::unlinkat(pfd, leaf.c_str(), 0) != 0) return fail(fmt::format("cannot replace {}: {}", shown, error_text(errno)));
  return {};
}

// linkat() without flags links a symbolic link itself, so its relative target is then resolved
// from the new place and has to be checked again for that depth. "../../x" stays inside from two
// directories down, but from one directory down it would climb past the root.
Result<> check_linked_symlink(int tparent, const std::string& tleaf, size_t depth, std::string_view shown) {
  struct stat st {};
  if (::fstatat(tparent, tleaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return {};
  // One byte more than the size, because readlinkat() cuts a long target silently. For a size of 5
  // the buffer is 6: a result of 5 is whole, while 6 means the target may have been cut.
  std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
  const ssize_t n = ::readlinkat(tparent, tleaf.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size())
    return fail(fmt::format("cannot read the symbolic link that {} links to: {}", shown, error_text(errno)));
  target.resize(static_cast<size_t>(n));
  if (!link_target_stays_inside(target, depth))
    return fail(fmt::format("refusing a symbolic link that leaves the extraction directory: {} -> {}", shown, target));
  return {};
}

TreeWriter::Parts parent_of(const TreeWriter::Parts& parts) { return {parts.begin(), parts.end() - 1}; }

}  // namespace

// Judges the text alone, without looking at the disk. `link_depth` is the number of directories
// between the root and the link: for a/b/l it is 2, so "../../x" passes and "../../../x" does not.
// A ".." after a name is refused at any depth, as in "x/../y", because x may itself be a link and
// ".." would then start from wherever it leads.
bool link_target_stays_inside(std::string_view target, size_t link_depth) {
  if (target.empty() || target.starts_with('/')) return false;
  size_t ups = 0;
  bool descended = false;
  size_t start = 0;
  // `<=` lets a trailing slash give one last empty part: for "a/" start becomes 2, the size, and
  // substr(2) is still valid.
  while (start <= target.size()) {
    const size_t slash = target.find('/', start);
    const std::string_view part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "..") {
      if (descended) return false;
      ++ups;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ups <= link_depth;
}

Result<TreeWriter> TreeWriter::open(const std::filesystem::path& dir) {
  UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return fail(fmt::format("cannot open {}: {}", dir.string(), error_text(errno)));
  return TreeWriter(std::move(root));
}

// Walks from the root without following any link; missing directories are
// made when `create` is set.
Result<UniqueFd> TreeWriter::open_dir(const Parts& parts, bool create, std::string_view shown) const {
  // A duplicate, since cur closes each level as it moves down and root_ must stay open. With no
  // parts the duplicate itself is the result.
  UniqueFd cur(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
  if (!cur.ok()) return fail(fmt::format("cannot open the extraction directory: {}", error_text(errno)));
  for (const auto& p : parts) {
    int fd = ::openat(cur.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), p.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot create a directory for {}: {}", shown, error_text(errno)));
      // Opened with the same flags again, so if something else took the name meanwhile, it still
      // has to be a real directory.
      fd = ::openat(cur.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // Kept before formatting, which could change errno. A link refused by these flags may show
      // up as either of the two errors below.
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR)
        return fail(fmt::format("refusing to write through a link or file in the update package: {}", shown));
      return fail(fmt::format("cannot open a directory for {}: {}", shown, error_text(err)));
    }
    cur.reset(fd);
  }
  return cur;
}

Result<> TreeWriter::directory(const Parts& parts, unsigned mode, std::optional<EntryTime> mtime,
                               std::string_view shown) {
  auto parent = open_dir(parent_of(parts), true, shown);
  if (!parent) return error_of(parent);
  const std::string& leaf = parts.back();
  // Open to the owner for now, so entries can still be written into a directory whose final mode
  // is read-only.
  if (::mkdirat(parent->get(), leaf.c_str(), 0700) != 0) {
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return fail(fmt::format("cannot create the directory {}: {}", shown, error_text(err)));
  }
  // The mask drops the set-user-ID, set-group-ID and sticky bits. The time waits too, because each
  // entry created inside would change it.
  dirs_.push_back(DeferredDir{parts, mode & 0777, mtime});
  return {};
}

Result<> TreeWriter::file(const Parts& parts, unsigned mode, std::optional<EntryTime> mtime,
                          std::optional<std::int64_t> size, const NextBlock& next, std::string_view shown) {
  auto parent = open_dir(parent_of(parts), true, shown);
  if (!parent) return error_of(parent);
  const int pfd = parent->get();
  const std::string& leaf = parts.back();
  if (auto r = clear_leaf(pfd, leaf, shown); !r) return r;
  // With O_EXCL, anything that appears at the name after clear_leaf() makes this fail instead of
  // being written to.
  const UniqueFd f(::openat(pfd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.ok()) return fail(fmt::format("cannot create {}: {}", shown, error_text(errno)));
  std::int64_t written_end = 0;
  bool sparse = false;
  for (;;) {
    auto block = next();
    if (!block) return error_of(block);
    if (!*block) break;
    const DataBlock& b = **block;
    // Stays set once a gap is met, because pwrite() does not move the position write() uses. After
    // 4096 bytes at offset 0, a block at 8192 differs from written_end, and the skipped range
    // becomes a hole.
    if (b.offset != written_end) sparse = true;
    const auto* p = static_cast<const char*>(b.data);
    size_t done = 0;
    while (done < b.size) {
      const ssize_t n = sparse ? ::pwrite(f.get(), p + done, b.size - done, b.offset + static_cast<off_t>(done))
                               : ::write(f.get(), p + done, b.size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(fmt::format("cannot write {}: {}", shown, error_text(errno)));
      }
      done += static_cast<size_t>(n);
    }
    written_end = b.offset + static_cast<std::int64_t>(b.size);
  }
  // Sparse files may end in a hole.
  if (size && *size > written_end && ::ftruncate(f.get(), *size) != 0)
    return fail(fmt::format("cannot write {}: {}", shown, error_text(errno)));
  if (::fchmod(f.get(), mode & 0777) != 0)
    return fail(fmt::format("cannot set the permissions of {}: {}", shown, error_text(errno)));
  // Last, since writing or resizing the file would set a new time.
  set_times(-1, nullptr, f.get(), mtime, 0);
  return {};
}

Result<> TreeWriter::symlink(const Parts& parts, const char* target, std::optional<EntryTime> mtime,
                             std::string_view shown) {
  auto parent = open_dir(parent_of(parts), true, shown);
  if (!parent) return error_of(parent);
  // The last part is the link's own name, so the others count its depth.
  if (target == nullptr || !link_target_stays_inside(target, parts.size() - 1))
    return fail(fmt::format("refusing a symbolic link that leaves the extraction directory: {} -> {}", shown,
                            target ? target : "?"));
  const std::string& leaf = parts.back();
  if (auto r = clear_leaf(parent->get(), leaf, shown); !r) return r;
  if (::symlinkat(target, parent->get(), leaf.c_str()) != 0)
    return fail(fmt::format("cannot create the symbolic link {}: {}", shown, error_text(errno)));
  set_times(parent->get(), leaf.c_str(), -1, mtime, AT_SYMLINK_NOFOLLOW);
  return {};
}

Result<> TreeWriter::hard_link(const Parts& parts, const Parts& target, std::string_view shown,
                               std::string_view target_shown) {
  auto parent = open_dir(parent_of(parts), true, shown);
  if (!parent) return error_of(parent);
  // Taking the parent and the last name below needs at least one part.
  if (target.empty()) return fail(fmt::format("refusing a hard link to the package's top directory: {}", shown));
  // Nothing is created here: a hard link needs a target that is already in place.
  auto tparent = open_dir(parent_of(target), false, target_shown);
  if (!tparent) return error_of(tparent);
  if (auto r = check_linked_symlink(tparent->get(), target.back(), parts.size() - 1, shown); !r) return r;
  const std::string& leaf = parts.back();
  if (auto r = clear_leaf(parent->get(), leaf, shown); !r) return r;
  if (::linkat(tparent->get(), target.back().c_str(), parent->get(), leaf.c_str(), 0) != 0)
    return fail(fmt::format("cannot create the hard link {}: {}", shown, error_text(errno)));
  return {};
}

// Directories made only this way are not in dirs_, so finish() leaves them at 0755 less the umask.
Result<> TreeWriter::parents(const Parts& parts, std::string_view shown) {
  auto parent = open_dir(parent_of(parts), true, shown);
  if (!parent) return error_of(parent);
  return {};
}

Result<> TreeWriter::finish() {
  // Backwards, so with "a" noted before "a/b", b is done first. If a's final mode lacks the
  // owner's search right, b could not be reached through it afterwards.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
    auto dir = open_dir(it->parts, false, join(it->parts));
    if (!dir) return error_of(dir);
    if (::fchmod(dir->get(), it->mode) != 0)
      return fail(fmt::format("cannot set the permissions of {}: {}", join(it->parts), error_text(errno)));
    set_times(-1, nullptr, dir->get(), it->mtime, 0);
  }
  return {};
}

}  // namespace varno::platform
