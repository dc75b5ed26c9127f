// Steps on files that the portable areas need from the system and the standard
// library does not give.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace varno::platform {

// Both names trade what they point to, in one step that nothing can see half
// done. 0 or the errno value (EINVAL, ENOSYS where the file system or the
// kernel has no such step).
int exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// The file system `path` is on (links followed), as a number that two paths
// share exactly when they are on the same one; the errno value when `path`
// cannot be looked at.
std::expected<std::uint64_t, int> file_system_of(const std::filesystem::path& path);

// Creates `root`/<prefix><six random letters and digits>, a directory only the
// user may enter. The error reads "cannot create a directory in <root>: ...".
Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& root, std::string_view prefix);

}  // namespace varno::platform
