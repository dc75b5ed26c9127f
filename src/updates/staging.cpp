/*
 * Picks a place for an update's backup and extract directories, trying the bundle's own file
 * system first and other file systems only if allowed.
 */
#include "updates/staging.hpp"

#include <optional>

#include "platform/posix/files.hpp"
#include "platform/posix/remove_tree.hpp"
#include "updates/install.hpp"

namespace varno::updates {
namespace fs = std::filesystem;

namespace {

Result<Staging> make_in(const fs::path& root) {
  auto backup = platform::make_unique_directory(root, kBackupPrefix);
  if (!backup) return std::unexpected(backup.error());
  auto extract = platform::make_unique_directory(root, kExtractPrefix);
  if (!extract) {
    // Removes the first directory again, so that a failed place is not left with half a pair
    // before the next is tried.
    platform::remove_tree(*backup);
    return std::unexpected(extract.error());
  }
  return Staging{*backup, *extract, true};
}

}  // namespace

Result<Staging> make_staging(const std::vector<fs::path>& places, std::uint64_t bundle_dev, bool elsewhere_allowed) {
  std::optional<Error> last;
  for (const auto& p : places) {
    if (platform::file_system_of(p) != bundle_dev) continue;
    auto made = make_in(p);
    if (made) return made;
    last = made.error();
  }
  if (!elsewhere_allowed) {
    if (last) return std::unexpected(*last);
    return fail("temp directory is not on the same mount point as the app");
  }
  for (const auto& p : places) {
    const auto device = platform::file_system_of(p);
    // Places on the bundle's file system already failed above, and one whose device is unknown is
    // skipped. With bundle_dev 5 and places on 7 and 5, 5 is tried first, then 7 here.
    if (!device || *device == bundle_dev) continue;
    auto made = make_in(p);
    if (made) {
      made->on_bundle_fs = false;
      return made;
    }
    last = made.error();
  }
  // The latest creation error wins; the fixed text means that no place was tried.
  if (last) return std::unexpected(*last);
  return fail("temp directory is not on the same mount point as the app");
}

Result<std::string> random_name_suffix(platform::Entropy& entropy) {
  return platform::random_text(entropy, 6, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

}  // namespace varno::updates
