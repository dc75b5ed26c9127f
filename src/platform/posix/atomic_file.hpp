// Files that are replaced whole or not at all: a crash or a full disk in the
// middle of a save leaves the previous content in place, never a torn file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::platform {

// Writes `text` to a new file of its own beside `file` (a random name, created
// exclusively with `mode` whatever the umask, so no existing file is ever
// opened), flushes it, renames it over `file` and flushes the directory, so
// the rename itself survives a power loss.
Result<> write_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode);

// The whole content of `file`, which must be a regular file (anything else,
// a FIFO or a device, is an error and is left alone, never waited on); more
// than `limit` bytes is an error.
Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t limit);

}  // namespace varno::platform
