/*
 * Builds, as text only, the command that swaps two paths with administrator rights. The JavaScript
 * program is shell-quoted into an osascript command, and a whole shell command is in turn quoted
 * into AppleScript.
 */
#include "platform/macos/privileged_swap.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace varno::platform::macos {

std::string jxa_swap_program() {
  return "function run(argv) {\n"
         "  ObjC.import(\"stdio\");\n"
         "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
         "}";
}

std::string swap_invocation() {
  return "/usr/bin/osascript -l JavaScript -e " + text::shell_quote(jxa_swap_program());
}

std::string applescript_quote(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
    // Backslashes go first: in one text with the passes reversed, the backslash put before a quote
    // would itself be doubled and the quote would end the literal.
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string out = "\"";
  for (const char c : doubled) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string applescript_admin_script(std::string_view command) {
  return fmt::format("do shell script {} with administrator privileges", applescript_quote(command));
}

}  // namespace varno::platform::macos
