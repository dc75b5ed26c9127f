// Unpacking and swapping in a package. One file on purpose, though long: the
// extraction's link and path rules and the swap's staging place must agree on
// one view of the extraction directory, and they change together.
#include "updates/install.hpp"

#include "base/os_error.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "platform/posix/files.hpp"
#include "platform/posix/remove_tree.hpp"
#include "platform/posix/tree_writer.hpp"
#include "platform/posix/user_dirs.hpp"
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
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int exchange(const fs::path& a, const fs::path& b) override { return platform::exchange_paths(a, b); }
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

// ------------------------------------------------------------------ extraction

// Reads the package's entries and hands each to the tree writer, which keeps
// every write inside the extraction directory.
class Extractor {
 public:
  explicit Extractor(platform::TreeWriter tree) : tree_(std::move(tree)) {}

  Result<> entry(archive* a, archive_entry* e) {
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (!raw) return fail("an entry of the update package has an unreadable path");
    auto parts = entry_components(raw);
    if (!parts) return std::unexpected(parts.error());
    if (parts->empty()) return skip(a);  // the top-level directory itself

    const unsigned perm = archive_entry_perm(e) & 0777;  // no set-id or sticky bits
    std::optional<platform::EntryTime> mtime;
    if (archive_entry_mtime_is_set(e))
      mtime = platform::EntryTime{archive_entry_mtime(e), archive_entry_mtime_nsec(e)};

    if (const char* hard = archive_entry_hardlink(e)) {
      auto target_parts = entry_components(hard);
      if (!target_parts) return std::unexpected(target_parts.error());
      if (auto r = tree_.hard_link(*parts, *target_parts, raw, hard); !r) return r;
      return skip(a);
    }

    switch (archive_entry_filetype(e)) {
      case AE_IFDIR:
        if (auto r = tree_.directory(*parts, perm, mtime, raw); !r) return r;
        return skip(a);
      case AE_IFREG: {
        std::optional<std::int64_t> size;
        if (archive_entry_size_is_set(e)) size = archive_entry_size(e);
        const platform::NextBlock next = [a]() -> Result<std::optional<platform::DataBlock>> {
          const void* buf = nullptr;
          size_t len = 0;
          la_int64_t offset = 0;
          const int rc = archive_read_data_block(a, &buf, &len, &offset);
          if (rc == ARCHIVE_EOF) return std::nullopt;
          if (rc < ARCHIVE_WARN) return fail(archive_error_string(a));
          return platform::DataBlock{buf, len, offset};
        };
        return tree_.file(*parts, perm, mtime, size, next, raw);
      }
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(e);
        if (!target) target = archive_entry_symlink_utf8(e);
        if (auto r = tree_.symlink(*parts, target, mtime, raw); !r) return r;
        return skip(a);
      }
      default:
        // Devices, pipes and sockets have no place in an application bundle.
        if (auto r = tree_.parents(*parts, raw); !r) return r;
        return skip(a);
    }
  }

  Result<> finish() { return tree_.finish(); }

 private:
  static Result<> skip(archive* a) {
    if (archive_read_data_skip(a) < ARCHIVE_WARN) return fail(archive_error_string(a));
    return {};
  }

  platform::TreeWriter tree_;
};

// ------------------------------------------------------------------ install steps

// The user's folders by the one rule every part of the program follows, read
// from the installer's own view of the environment.
platform::UserDirectories user_directories(const EnvLookup& env) {
  std::deque<std::string> held;  // the texts stay where they are as more come
  return platform::user_directories([&](const char* name) -> const char* {
    auto v = env(name);
    if (!v) return nullptr;
    return held.emplace_back(std::move(*v)).c_str();
  });
}

// The user's cache directory, when it exists: a place the user can write that
// is often on the system's own file system.
std::optional<fs::path> cache_directory(const EnvLookup& env) {
  auto cache = user_directories(env).cache;
  std::error_code ec;
  if (!fs::is_directory(cache, ec)) return std::nullopt;
  return cache;
}

bool exists_nofollow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// After a failed replacement: where the user's old bundle is now, when it is
// not at its own place any more.
std::optional<fs::path> recovery_check(const fs::path& bundle, const fs::path& backup, FileOps& files,
                                       const EnvLookup& env, bool& keep_backup_dir) {
  if (exists_nofollow(bundle)) return std::nullopt;
  if (!exists_nofollow(backup)) return std::nullopt;
  const std::string name = previous_version_name(bundle);
  std::vector<fs::path> places{bundle.parent_path()};
  if (auto home = user_directories(env).home) places.push_back(*home);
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
  auto root = platform::TreeWriter::open(dir);
  if (!root) return error_of(root);

  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return fail("the archive reader could not be created");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "the update package cannot be read");

  // The package format is gzip around tar; a bare tar is not a package.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return fail("the update package is not gzip-compressed");

  Extractor ex(std::move(*root));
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
  const auto bundle_dev = platform::file_system_of(bundle);
  if (!bundle_dev) return std::unexpected(io_error("cannot read the metadata of", bundle, bundle_dev.error()));
  // The bundle is the directory that holds the executable, and it is replaced
  // whole. A copy that was put into a shared directory (/usr/bin, /usr/local/bin)
  // would take every other program there with it, so only a directory that
  // carries our own swap helper next to the program counts as a bundle.
  std::error_code ec;
  if (fs::symlink_status(bundle / kSwapHelperName, ec).type() != fs::file_type::regular)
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
  const bool parent_on_bundle_fs = platform::file_system_of(bundle.parent_path()) == *bundle_dev;
  auto staging = make_staging(places, *bundle_dev, parent_on_bundle_fs && env.may_escalate);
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
      platform::remove_tree(extract);
      if (!keep) platform::remove_tree(backup);
    }
  } cleanup{*backup_dir, *extract_dir, keep_backup_dir};

  if (auto r = extract_package(package, *extract_dir); !r) {
    platform::remove_tree(*extract_dir);
    return r;
  }
  fs::permissions(*extract_dir, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected(io_error("cannot set the permissions of", *extract_dir, ec.value()));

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
    auto suffix = random_name_suffix(*env.entropy);
    if (!suffix) return error_of(suffix);
    const fs::path beside = bundle.parent_path() / (std::string(kExtractPrefix) + *suffix);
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
