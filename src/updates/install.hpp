// Putting a verified package in place of the installed bundle: unpack it next
// to the bundle (same file system), swap the two in one atomic exchange, fall
// back to moves and then to the administrator, and never leave the user
// without a complete bundle.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/system.hpp"
#include "platform/api/platform.hpp"
#include "base/result.hpp"
#include "updates/checker.hpp"
#include "updates/http.hpp"

namespace varno::updates {

// The renames of the swap, open to tests that must make them fail. Each call
// returns 0 or the errno value of the failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Both names trade what they point to, in one step.
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
};
FileOps& system_file_ops();

inline constexpr std::string_view kSwapHelperName = "varno-swap";
inline constexpr std::string_view kBackupPrefix = "varno-current-";
inline constexpr std::string_view kExtractPrefix = "varno-update-";

struct InstallEnvironment {
  FileOps* files = &system_file_ops();
  platform::Processes* processes = &platform::system_processes();
  // Names what the administrator's step makes beside the bundle.
  platform::Entropy* entropy = &platform::system_entropy();
  EnvLookup env = process_environment();  // TMPDIR, HOME, XDG_CACHE_HOME
  // Runs `/bin/sh -c <command>` as the administrator.
  std::filesystem::path privilege_program = "/usr/bin/pkexec";
  // The swap helper; empty: the one in the installed bundle.
  std::filesystem::path swap_helper;
  std::filesystem::path touch_program = "/usr/bin/touch";
  // False when the program is ending on a termination signal (a logout): no
  // administrator dialog can be answered then, and the session may kill us
  // between two moves. Only the atomic exchange with the user's own rights is
  // tried; anything else leaves the bundle as it is.
  bool may_escalate = true;
  // Where to stage after TMPDIR and the bundle's parent, when neither is on
  // the bundle's file system or writable; absent: /var/tmp and the user's
  // cache directory.
  std::optional<std::vector<std::filesystem::path>> more_staging;
};

inline constexpr std::string_view kLeftForLater =
    "the update was not installed: it needs more than an exchange with the user's own rights";

Result<> install(const UpdateDescription& update, std::span<const unsigned char> package,
                 const InstallEnvironment& env = {});

// Unpacks a gzip-compressed tar archive into `dir` (which exists), dropping the
// first component of every path. Nothing is ever written outside `dir`: paths
// with ".." or a leading "/", links whose target leaves `dir` (a hard link to
// a symbolic link is judged as that link at its own place), and writes through
// any link already extracted are refused.
Result<> extract_package(std::span<const unsigned char> package, const std::filesystem::path& dir);

// "VARNO.app" -> "VARNO (previous version).app"; "varno" -> "varno (previous version)".
std::string previous_version_name(const std::filesystem::path& bundle);

}  // namespace varno::updates
