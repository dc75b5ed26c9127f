/*
 * Builds error texts around strerror; only the form without a leading description also prints the
 * number, and a path is written without quotes.
 */
#include "base/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace varno::os {

std::string error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string error_text(std::string_view what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

std::string error_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(err));
}

}  // namespace varno::os
