// The swap that needs the administrator: one shell command that tries the
// atomic exchange, falls back to moving the bundles one by one, and restores the
// old bundle when the new one cannot be moved in. Building the command is pure
// so every quoting layer can be checked against hostile paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varno::updates {

// The command around a swap program that prints "swapped" or "failed" (ours,
// or another system's: platform/macos has the macOS one).
// `swap_invocation` is the program with its leading arguments, already quoted
// (text::shell_quote); NEW and APP are appended to it.
std::string privileged_swap_command(std::string_view swap_invocation, const std::filesystem::path& new_dir,
                                    const std::filesystem::path& app, const std::filesystem::path& backup);

// On this system: our own helper, run as the administrator through pkexec. The
// new bundle takes the owner of the old one, and the new tree is removed
// whatever the outcome (it is no longer the user's to remove).
std::string linux_swap_command(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                               const std::filesystem::path& app, const std::filesystem::path& backup);
// For a new bundle unpacked on another file system than APP: copied into the
// new directory `beside` (next to APP) first, then swapped from there as above,
// with "current_app" in `beside` as the backup. `beside` is removed unless the
// old bundle is left in it.
std::string linux_copy_swap_command(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                                    const std::filesystem::path& app, const std::filesystem::path& beside);

}  // namespace varno::updates
