// System-call helpers every POSIX-facing area shares: error texts and the
// read/write loops that survive signals.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::os {

// "No such file or directory (os error 2)".
std::string error_text(int err);
// "<what>: No such file or directory".
std::string error_text(std::string_view what, int err);
// "<what> <path>: No such file or directory".
std::string error_text(std::string_view what, const std::filesystem::path& path, int err);

// Reads until end of file. More than `limit` bytes is an error, so a peer or a
// file cannot make us hold more than the caller can use.
Result<std::string> read_all(int fd, std::size_t limit);
// Writes every byte, resuming after signals and short writes.
Result<> write_all(int fd, std::string_view bytes);

}  // namespace varno::os
