// The user's own folders, by the XDG base-directory rules every Unix desktop
// follows: a variable that holds an absolute path wins, else the usual place
// under the home folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace varno::platform {

struct UserDirectories {
  // $HOME when absolute, else the password database's; absent when neither
  // names one (the folders below then hang from "/").
  std::optional<std::filesystem::path> home;
  std::filesystem::path data;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path cache;   // $XDG_CACHE_HOME or ~/.cache
  std::filesystem::path config;  // $XDG_CONFIG_HOME or ~/.config
  std::optional<std::filesystem::path> runtime;  // $XDG_RUNTIME_DIR, when set and absolute
};

using Getenv = std::function<const char*(const char*)>;
// `getenv` is injectable for tests; the home folder falls back to the
// password database when HOME is unset.
UserDirectories user_directories(const Getenv& getenv);
UserDirectories user_directories();

}  // namespace varno::platform
