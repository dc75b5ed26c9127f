// Where an update is unpacked before it takes the bundle's place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/api/entropy.hpp"

namespace varno::updates {

struct Staging {
  std::filesystem::path backup_dir;   // holds "current_app" while moves are under way
  std::filesystem::path extract_dir;  // the new bundle
  // False: no place the user can write shares the bundle's file system, so
  // the new bundle is unpacked elsewhere and the administrator's step copies it
  // next to the bundle before swapping.
  bool on_bundle_fs = true;
};

// Creates the two staging directories in the first of `places` on the
// bundle's file system (`bundle_dev`, as platform::file_system_of gives it)
// that the user can write, else, when `elsewhere_allowed`, in the first of
// them the user can write at all.
// With no place on the bundle's file system at all and no copy allowed, the
// error is "temp directory is not on the same mount point as the app".
Result<Staging> make_staging(const std::vector<std::filesystem::path>& places, std::uint64_t bundle_dev,
                             bool elsewhere_allowed);

// Six random letters and digits, for names made beside the bundle by the
// administrator's step, where we cannot create them ourselves.
Result<std::string> random_name_suffix(platform::Entropy& entropy);

}  // namespace varno::updates
