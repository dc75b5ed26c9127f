// Unpacking and swapping in a package. One file on purpose, though long: the
// extraction's link and path rules and the swap's staging place must agree on
// one view of the extraction directory, and they change together.
#include "updates/install.hpp"

#include "base/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "updates/privileged.hpp"
#include "updates/staging.hpp"

namespace varno::updates {
namespace fs = std::filesystem;

namespace {

Error io_error(std::string_view what, const fs::path& p, int err) {
  return Error(fmt::format("{} {}: {}", what, p.string(), os::error_text(err)));
}

bool permission_denied(int err) { return err == EACCES || err == EPERM; }

class SystemFileOps final : public FileOps {
 public:
  int rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int exchange(const fs::path& a, const fs::path& b) override {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
  }
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ------------------------------------------------------------------ paths

// An entry's path inside the package, first component dropped. A leading "."
// counts as the first component ("./VARNO/x" and "VARNO/x" land alike);
// other "." and empty components vanish.
Result<std::vector<std::string>> entry_components(std::string_view path) {
  if (path.starts_with('/')) return fail(fmt::format("refusing an absolute path in the update package: {}", path));
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!part.empty() && (part != "." || parts.empty())) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!parts.empty()) parts.erase(parts.begin());
  for (const auto& p : parts) {
    if (p == "..")
      return fail(fmt::format("refusing a path that leaves the extraction directory: {}", path));
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// A symbolic link may climb with leading ".." no higher than the directory
// that extraction started from, and may not climb after descending: a name it
// passes might itself be a link, which would make a lexical "x/.." a different
// place than it looks.
bool link_target_stays_inside(std::string_view target, size_t link_depth) {
  if (target.empty() || target.starts_with('/')) return false;
  size_t ups = 0;
  bool descended = false;
  size_t start = 0;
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

// ------------------------------------------------------------------ extraction

struct DeferredDir {
  std::vector<std::string> parts;
  mode_t mode;
  std::optional<timespec> mtime;
};

class Extractor {
 public:
  explicit Extractor(Fd root) : root_(std::move(root)) {}

  Result<> entry(archive* a, archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (!raw) return fail("an entry of the update package has an unreadable path");
    auto parts = entry_components(raw);
    if (!parts) return std::unexpected(parts.error());
    if (parts->empty()) return skip(a);  // the top-level directory itself

    const mode_t perm = archive_entry_perm(e) & 0777;  // no set-id or sticky bits
    std::optional<timespec> mtime;
    if (archive_entry_mtime_is_set(e)) mtime = timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};

    const std::string leaf = parts->back();
    std::vector<std::string> dir_parts(parts->begin(), parts->end() - 1);
    auto parent = open_dir(dir_parts, true, raw);
    if (!parent) return std::unexpected(parent.error());
    const int pfd = parent->get();

    if (const char* hard = archive_entry_hardlink(e)) {
      auto target_parts = entry_components(hard);
      if (!target_parts) return std::unexpected(target_parts.error());
      if (target_parts->empty())
        return fail(fmt::format("refusing a hard link to the package's top directory: {}", raw));
      std::vector<std::string> tdir(target_parts->begin(), target_parts->end() - 1);
      auto tparent = open_dir(tdir, false, hard);
      if (!tparent) return std::unexpected(tparent.error());
      // A hard link to a symbolic link is a second symbolic link with the same
      // text; at another depth that text may lead elsewhere, above the bundle.
      if (auto r = check_linked_symlink(tparent->get(), target_parts->back(), dir_parts.size(), raw); !r) return r;
      if (auto r = clear_leaf(pfd, leaf, raw); !r) return r;
      if (::linkat(tparent->get(), target_parts->back().c_str(), pfd, leaf.c_str(), 0) != 0)
        return fail(fmt::format("cannot create the hard link {}: {}", raw, os::error_text(errno)));
      return skip(a);
    }

    switch (archive_entry_filetype(e)) {
      case AE_IFDIR: {
        if (::mkdirat(pfd, leaf.c_str(), 0700) != 0) {
          const int err = errno;
          struct stat st {};
          if (err != EEXIST || ::fstatat(pfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return fail(fmt::format("cannot create the directory {}: {}", raw, os::error_text(err)));
        }
        // Applied at the end: a read-only directory must still take its content,
        // and writing the content would change its time.
        dirs_.push_back(DeferredDir{*parts, perm, mtime});
        return skip(a);
      }
      case AE_IFREG: return write_file(a, e, pfd, leaf, raw, perm, mtime);
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        if (!target) target = archive_entry_symlink_utf8(e);
        if (!target || !link_target_stays_inside(target, dir_parts.size()))
          return fail(fmt::format("refusing a symbolic link that leaves the extraction directory: {} -> {}", raw,
                                  target ? target : "?"));
        if (auto r = clear_leaf(pfd, leaf, raw); !r) return r;
        if (::symlinkat(target, pfd, leaf.c_str()) != 0)
          return fail(fmt::format("cannot create the symbolic link {}: {}", raw, os::error_text(errno)));
        if (mtime) {
          const timespec times[2] = {*mtime, *mtime};
          ::utimensat(pfd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        return skip(a);
      }
      default:
        // Devices, pipes and sockets have no place in an application bundle.
        return skip(a);
    }
  }

  Result<> finish() {
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
      auto dir = open_dir(it->parts, false, join(it->parts));
      if (!dir) return std::unexpected(dir.error());
      if (::fchmod(dir->get(), it->mode) != 0)
        return fail(fmt::format("cannot set the permissions of {}: {}", join(it->parts), os::error_text(errno)));
      if (it->mtime) {
        const timespec times[2] = {*it->mtime, *it->mtime};
        ::futimens(dir->get(), times);
      }
    }
    return {};
  }

 private:
  static Result<> skip(archive* a) {
    if (archive_read_data_skip(a) < ARCHIVE_WARN) return fail(archive_error_string(a));
    return {};
  }

  // Walks from the root without following any link; missing directories are
  // made when `create` is set.
  Result<Fd> open_dir(const std::vector<std::string>& parts, bool create, std::string_view shown) {
    Fd cur(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!cur.ok()) return fail(fmt::format("cannot open the extraction directory: {}", os::error_text(errno)));
    for (const auto& p : parts) {
      int fd = ::openat(cur.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(cur.get(), p.c_str(), 0755) != 0 && errno != EEXIST)
          return fail(fmt::format("cannot create a directory for {}: {}", shown, os::error_text(errno)));
        fd = ::openat(cur.get(), p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR)
          return fail(fmt::format("refusing to write through a link or file in the update package: {}", shown));
        return fail(fmt::format("cannot open a directory for {}: {}", shown, os::error_text(err)));
      }
      cur = Fd(fd);
    }
    return cur;
  }

  static Result<> check_linked_symlink(int tparent, const std::string& tleaf, size_t depth, std::string_view shown) {
    struct stat st {};
    if (::fstatat(tparent, tleaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(tparent, tleaf.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
      return fail(fmt::format("cannot read the symbolic link that {} links to: {}", shown, os::error_text(errno)));
    target.resize(static_cast<size_t>(n));
    if (!link_target_stays_inside(target, depth))
      return fail(fmt::format("refusing a symbolic link that leaves the extraction directory: {} -> {}", shown,
                              target));
    return {};
  }

  // An entry replaces whatever non-directory an earlier one left at its name.
  static Result<> clear_leaf(int pfd, const std::string& leaf, std::string_view shown) {
    struct stat st {};
    if (::fstatat(pfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("cannot replace the directory {}", shown));
    if (::unlinkat(pfd, leaf.c_str(), 0) != 0)
      return fail(fmt::format("cannot replace {}: {}", shown, os::error_text(errno)));
    return {};
  }

  Result<> write_file(archive* a, archive_entry* e, int pfd, const std::string& leaf, std::string_view shown,
                      mode_t perm, std::optional<timespec> mtime) {
    if (auto r = clear_leaf(pfd, leaf, shown); !r) return r;
    Fd f(::openat(pfd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!f.ok()) return fail(fmt::format("cannot create {}: {}", shown, os::error_text(errno)));
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    int64_t written_end = 0;
    bool sparse = false;
    for (;;) {
      const int rc = archive_read_data_block(a, &buf, &len, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error_string(a));
      if (offset != written_end) sparse = true;
      const auto* p = static_cast<const char*>(buf);
      size_t done = 0;
      while (done < len) {
        const ssize_t n = sparse ? ::pwrite(f.get(), p + done, len - done, offset + static_cast<off_t>(done))
                                 : ::write(f.get(), p + done, len - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(fmt::format("cannot write {}: {}", shown, os::error_text(errno)));
        }
        done += static_cast<size_t>(n);
      }
      written_end = offset + static_cast<int64_t>(len);
    }
    // Sparse files may end in a hole.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > written_end &&
        ::ftruncate(f.get(), archive_entry_size(e)) != 0)
      return fail(fmt::format("cannot write {}: {}", shown, os::error_text(errno)));
    if (::fchmod(f.get(), perm) != 0) return fail(fmt::format("cannot set the permissions of {}: {}", shown, os::error_text(errno)));
    if (mtime) {
      const timespec times[2] = {*mtime, *mtime};
      ::futimens(f.get(), times);
    }
    return {};
  }

  Fd root_;
  std::vector<DeferredDir> dirs_;
};

// ------------------------------------------------------------------ install steps

std::optional<fs::path> home_directory(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty()) return fs::path(*h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The user's cache directory, when it exists: a place the user can write that
// is often on the system's own file system.
std::optional<fs::path> cache_directory(const EnvLookup& env) {
  fs::path dir;
  if (auto c = env("XDG_CACHE_HOME"); c && !c->empty() && c->starts_with('/')) {
    dir = *c;
  } else if (auto home = home_directory(env)) {
    dir = *home / ".cache";
  } else {
    return std::nullopt;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// After a failed replacement: where the user's old bundle is now, when it is
// not at its own place any more.
std::optional<fs::path> recovery_check(const fs::path& bundle, const fs::path& backup, FileOps& files,
                                       const EnvLookup& env, bool& keep_backup_dir) {
  if (exists_nofollow(bundle)) return std::nullopt;
  if (!exists_nofollow(backup)) return std::nullopt;
  const std::string name = previous_version_name(bundle);
  std::vector<fs::path> places{bundle.parent_path()};
  if (auto home = home_directory(env)) places.push_back(*home);
  for (const auto& dir : places) {
    const fs::path target = dir / name;
    if (exists_nofollow(target)) continue;
    if (files.rename(backup, target) == 0) return target;
  }
  keep_backup_dir = true;
  return backup;
}

Error left_at(const fs::path& place) {
  return Error(fmt::format("failed to install the update and to restore the previous app, which was left at {}",
                           place.string()));
}

}  // namespace

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

std::string previous_version_name(const fs::path& bundle) {
  fs::path p = bundle;
  if (!p.has_filename()) p = p.parent_path();  // a trailing slash
  const fs::path stem = p.stem();
  const fs::path ext = p.extension();
  return stem.string() + " (previous version)" + ext.string();
}

Result<> extract_package(std::span<const unsigned char> package, const fs::path& dir) {
  Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.ok()) return std::unexpected(io_error("cannot open", dir, errno));

  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return fail("the archive reader could not be created");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "the update package cannot be read");

  // The package format is gzip around tar; a bare tar is not a package.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return fail("the update package is not gzip-compressed");

  Extractor ex(std::move(root));
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) {
      const char* msg = archive_error_string(a.get());
      return fail(msg ? msg : "the update package is damaged");
    }
    if (auto r = ex.entry(a.get(), entry); !r) return r;
  }
  return ex.finish();
}

Result<> install(const UpdateDescription& update, std::span<const unsigned char> package,
                 const InstallEnvironment& env) {
  const fs::path bundle = update.bundle_path;
  struct stat bst {};
  if (::stat(bundle.c_str(), &bst) != 0) return std::unexpected(io_error("cannot read the metadata of", bundle, errno));
  // The bundle is the directory that holds the executable, and it is replaced
  // whole. A copy that was put into a shared directory (/usr/bin, /usr/local/bin)
  // would take every other program there with it, so only a directory that
  // carries our own swap helper next to the program counts as a bundle.
  struct stat hst {};
  if (::lstat((bundle / kSwapHelperName).c_str(), &hst) != 0 || !S_ISREG(hst.st_mode))
    return fail(fmt::format("{} is not an application bundle (it holds no {}); it is not replaced",
                            bundle.string(), kSwapHelperName));

  // Staging on the bundle's own file system makes the swap a rename, not a
  // copy. When the user can write nowhere there (a bundle under a directory of
  // the administrator's, the temporary directory on a file system of its own),
  // the package is unpacked elsewhere and the administrator's step copies it
  // beside the bundle first; that needs the bundle's parent on the bundle's
  // file system, and the right to escalate.
  std::vector<fs::path> places;
  auto tmp = env.env("TMPDIR");
  places.emplace_back(tmp && !tmp->empty() ? *tmp : "/tmp/");
  places.push_back(bundle.parent_path());
  if (env.more_staging) {
    places.insert(places.end(), env.more_staging->begin(), env.more_staging->end());
  } else {
    places.emplace_back("/var/tmp");
    if (auto cache = cache_directory(env.env)) places.push_back(*cache);
  }
  struct stat pst {};
  const bool parent_on_bundle_fs = ::stat(bundle.parent_path().c_str(), &pst) == 0 && pst.st_dev == bst.st_dev;
  auto staging = make_staging(places, bst.st_dev, parent_on_bundle_fs && env.may_escalate);
  if (!staging && parent_on_bundle_fs && !env.may_escalate)
    return fail(fmt::format("{} ({})", kLeftForLater, staging.error().text));
  if (!staging) return std::unexpected(staging.error());
  const fs::path* backup_dir = &staging->backup_dir;
  const fs::path* extract_dir = &staging->extract_dir;
  bool keep_backup_dir = false;
  struct Cleanup {
    const fs::path& backup;
    const fs::path& extract;
    const bool& keep;
    ~Cleanup() {
      remove_tree(extract);
      if (!keep) remove_tree(backup);
    }
  } cleanup{*backup_dir, *extract_dir, keep_backup_dir};

  if (auto r = extract_package(package, *extract_dir); !r) {
    remove_tree(*extract_dir);
    return r;
  }
  if (::chmod(extract_dir->c_str(), 0755) != 0)
    return std::unexpected(io_error("cannot set the permissions of", *extract_dir, errno));

  FileOps& files = *env.files;
  const fs::path backup = *backup_dir / "current_app";
  auto finish = [&]() -> Result<> {
    if (env.processes) (void)env.processes->run(env.touch_program, {bundle.string()});
    return {};
  };

  const fs::path helper = env.swap_helper.empty() ? bundle / kSwapHelperName : env.swap_helper;
  if (!staging->on_bundle_fs) {
    // Only the administrator can bring it over; the copy lands in a new
    // directory beside the bundle, where the old bundle also waits while the
    // moves are under way, so that is where the recovery looks.
    const fs::path beside = bundle.parent_path() / (std::string(kExtractPrefix) + random_name_suffix());
    const std::string command = linux_copy_swap_command(helper, *extract_dir, bundle, beside);
    if (env.processes) {
      auto ran = env.processes->run(env.privilege_program, {"/bin/sh", "-c", command});
      if (ran && ran->exit_status == 0) return finish();
    }
    bool kept = false;  // the place beside the bundle is the administrator's to keep
    if (auto place = recovery_check(bundle, beside / "current_app", files, env.env, kept))
      return std::unexpected(left_at(*place));
    return fail("Failed to move the new app into place");
  }

  int err = files.exchange(*extract_dir, bundle);
  if (err == 0) return finish();
  Error last = io_error("cannot exchange the new bundle with", bundle, err);
  if (!env.may_escalate) return fail(fmt::format("{} ({})", kLeftForLater, last.text));

  // Moving one by one leaves a moment between the two renames when the
  // bundle's place is empty; a process killed right then leaves the whole old
  // bundle as "current_app" in the backup directory (and the whole new one in
  // the extraction directory). Nothing else can be half-done: each rename is
  // whole. That is why a termination signal never comes this way.
  if (!permission_denied(err)) {
    err = files.rename(bundle, backup);
    if (err == 0) {
      err = files.rename(*extract_dir, bundle);
      if (err == 0) return finish();
      last = io_error("cannot move the new bundle to", bundle, err);
      (void)files.rename(backup, bundle);
    } else {
      last = io_error("cannot move aside", bundle, err);
    }
  }

  if (permission_denied(err)) {
    const std::string command = linux_swap_command(helper, *extract_dir, bundle, backup);
    if (env.processes) {
      auto ran = env.processes->run(env.privilege_program, {"/bin/sh", "-c", command});
      if (ran && ran->exit_status == 0) return finish();
    }
    if (auto place = recovery_check(bundle, backup, files, env.env, keep_backup_dir)) return std::unexpected(left_at(*place));
    return fail("Failed to move the new app into place");
  }
  if (auto place = recovery_check(bundle, backup, files, env.env, keep_backup_dir)) return std::unexpected(left_at(*place));
  return std::unexpected(last);
}

}  // namespace varno::updates
