/*
 * Creates the pair of directories an update is staged in, and makes random name endings.
 * make_staging tries the given places in order, in up to two rounds: first those on the bundle's
 * device, where a plain rename can move directories, then, if allowed, those on other devices.
 * make_in yields both directories or an error.
 */
#include "updates/staging.hpp"

#include "base/os_error.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "updates/install.hpp"
#include "updates/remove_tree.hpp"

namespace varno::updates {
namespace fs = std::filesystem;

namespace {

Result<fs::path> make_temp_dir(const fs::path& root, std::string_view prefix) {
  // mkdtemp's six characters are letters and digits.
  std::string templ = (root / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen name into `templ` itself, so the string has to be mutable and is
  // what gets returned.
  if (::mkdtemp(templ.data()) == nullptr)
    return fail(fmt::format("cannot create a directory in {}: {}", root.string(), os::error_text(errno)));
  return fs::path(templ);
}

Result<Staging> make_in(const fs::path& root) {
  auto backup = make_temp_dir(root, kBackupPrefix);
  if (!backup) return std::unexpected(backup.error());
  auto extract = make_temp_dir(root, kExtractPrefix);
  if (!extract) {
    // Without this a failed attempt would leave an empty backup directory behind.
    remove_tree(*backup);
    return std::unexpected(extract.error());
  }
  return Staging{*backup, *extract, true};
}

}  // namespace

Result<Staging> make_staging(const std::vector<fs::path>& places, dev_t bundle_dev, bool elsewhere_allowed) {
  std::optional<Error> last;
  for (const auto& p : places) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_dev != bundle_dev) continue;
    auto made = make_in(p);
    if (made) return made;
    last = made.error();
  }
  if (!elsewhere_allowed) {
    if (last) return std::unexpected(*last);
    return fail("temp directory is not on the same mount point as the app");
  }
  // The reversed device test skips places already tried. `last` carries over, so the final error
  // is the latest failed creation, or the fixed text when none was attempted.
  for (const auto& p : places) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_dev == bundle_dev) continue;
    auto made = make_in(p);
    if (made) {
      made->on_bundle_fs = false;
      return made;
    }
    last = made.error();
  }
  if (last) return std::unexpected(*last);
  return fail("temp directory is not on the same mount point as the app");
}

std::string random_name_suffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked. After another error the
  // remaining bytes stay 0 and become 'A', so the name still has six characters.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<size_t>(n);
  }
  std::string out;
  // 62 does not divide 256; the slight lean towards the first letters does not
  // matter for a name that only has to be unlikely to exist already.
  for (const unsigned char b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

}  // namespace varno::updates
