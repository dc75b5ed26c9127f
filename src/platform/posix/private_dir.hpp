// Folders that hold what is the user's alone (the saved window state, the web
// view's session and cache): closed to every other account on the machine
// whatever the user's umask, without changing the umask of the whole process
// (the programs it starts and the files the user downloads keep the user's own).
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace varno::platform {

// Makes `dir` a directory that only its owner can enter. Missing components are
// created with mode 0700; `dir` itself, when it exists already, is tightened to
// 0700 if the user owns it. Existing components above it are never touched:
// they are the user's own folders (~/.config, ~/.local/share), whose modes are
// theirs to choose. A `dir` owned by another account is refused, so nothing of
// ours is written where that account could read it.
Result<> ensure_private_directory(const std::filesystem::path& dir);

}  // namespace varno::platform
