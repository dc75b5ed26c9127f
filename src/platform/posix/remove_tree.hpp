// Removing a tree of files (an update's staging directories), however deep it is.
#pragma once

#include <filesystem>

namespace varno::platform {

// Removes `path` and everything under it without following links and without
// ever naming an entry by its full path: the walk goes down with openat() and
// back up through "..", so a chain of directories deeper than PATH_MAX goes as
// well as a shallow one, and only one directory is held open at a time.
// Directories are made writable first (a package may hold read-only ones);
// another file system mounted inside is left alone. Best effort: what cannot be
// removed stays.
void remove_tree(const std::filesystem::path& path);

}  // namespace varno::platform
