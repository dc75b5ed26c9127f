// The texts of the system's error numbers, as every area reports them (the
// calls that set them live in platform/posix).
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

}  // namespace varno::os
