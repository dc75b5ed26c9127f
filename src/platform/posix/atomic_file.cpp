#include "platform/posix/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/system.hpp"

namespace varno::platform {
using os::error_text;
namespace {

// A name nobody can have prepared: another account (or a leftover) at a
// predictable name would have us truncate and rewrite whatever it points at.
std::filesystem::path random_temp_name(const std::filesystem::path& file) {
  std::uint64_t n = 0;
  if (auto drawn = random_u64(system_entropy())) {
    n = *drawn;
  } else {
    // Still exclusive below, only guessable: the worst case is a refused save.
    static std::atomic<std::uint64_t> counter{0};
    n = static_cast<std::uint64_t>(::getpid()) << 32 | ++counter;
  }
  std::filesystem::path temp = file;
  temp += fmt::format(".{:016x}.tmp", n);
  return temp;
}

// Tries a few fresh names before giving up, so a name taken by chance (or
// on purpose) costs one more try and never someone else's file.
constexpr int kTempNameTries = 8;

}  // namespace

Result<> write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  std::filesystem::path temp;
  UniqueFd fd;
  for (int i = 0; i < kTempNameTries && !fd.ok(); ++i) {
    temp = random_temp_name(file);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.ok() && errno != EEXIST) break;
  }
  if (!fd.ok()) return fail(error_text("couldn't create", temp, errno));
  const auto abandon = [&](int err, std::string_view what) {
    fd.reset();
    ::unlink(temp.c_str());
    return fail(error_text(what, temp, err));
  };
  // The umask may have taken bits the caller asked for.
  if (::fchmod(fd.get(), mode) != 0) return abandon(errno, "couldn't restrict");
  if (auto w = write_all(fd.get(), text); !w) return abandon(errno, "couldn't write");
  if (::fsync(fd.get()) != 0) return abandon(errno, "couldn't flush");
  if (const int err = fd.close(); err != 0) {
    ::unlink(temp.c_str());
    return fail(error_text("couldn't write", temp, err));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(error_text("couldn't replace", file, err));
  }
  const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (const UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd.ok()) ::fsync(dfd.get());
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  // Non-blocking, so a FIFO or a device put in the file's place cannot hang
  // the caller at the open; only a regular file is then read.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return fail(error_text("couldn't open", file, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(fmt::format("not a regular file: {}", file.string()));
  return read_all(fd.get(), limit);
}

}  // namespace varno::platform
