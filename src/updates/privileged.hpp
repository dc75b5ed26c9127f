// The swap that needs the administrator: one shell command that tries the
// atomic exchange, falls back to moving the bundles one by one, and restores the
// old bundle when the new one cannot be moved in. Building the command is pure
// so every quoting layer can be checked against hostile paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varno::updates {

// One shell word: the text between single quotes, each "'" written as '\''.
std::string shell_quote(std::string_view text);

// The command around a swap program that prints "swapped" or "failed".
// `swap_invocation` is the program with its leading arguments, already quoted;
// NEW and APP are appended to it.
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

// The macOS form: a JavaScript for Automation program calling renamex_np, run
// by osascript, inside an AppleScript "do shell script ... with administrator
// privileges".
std::string jxa_swap_program();
std::string macos_swap_command(const std::filesystem::path& new_dir, const std::filesystem::path& app,
                               const std::filesystem::path& backup);
// AppleScript string literal: backslashes doubled, then quotes escaped, in quotes.
std::string applescript_quote(std::string_view text);
std::string applescript_admin_script(std::string_view command);

}  // namespace varno::updates
