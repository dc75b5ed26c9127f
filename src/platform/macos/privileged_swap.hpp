// The macOS form of the updater's swap as the administrator: a JavaScript for
// Automation program calling renamex_np, run by osascript, inside an
// AppleScript "do shell script ... with administrator privileges". Pure text,
// so it is built and tested on every system; only a macOS backend runs it.
#pragma once

#include <string>
#include <string_view>

namespace varno::platform::macos {

// The program that exchanges its two arguments and prints "swapped" or "failed".
std::string jxa_swap_program();
// The swap program as the first words of a shell command, already quoted; the
// two paths follow it.
std::string swap_invocation();
// AppleScript string literal: backslashes doubled, then quotes escaped, in quotes.
std::string applescript_quote(std::string_view text);
std::string applescript_admin_script(std::string_view command);

}  // namespace varno::platform::macos
