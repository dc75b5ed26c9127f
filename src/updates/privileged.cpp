#include "updates/privileged.hpp"

#include <fmt/format.h>

namespace varno::updates {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string privileged_swap_command(std::string_view swap_invocation, const std::filesystem::path& new_dir,
                                    const std::filesystem::path& app, const std::filesystem::path& backup) {
  const std::string n = shell_quote(new_dir.string());
  const std::string a = shell_quote(app.string());
  const std::string b = shell_quote(backup.string());
  return fmt::format(
      "case \"$({0} {1} {2} 2>/dev/null)\" in swapped) rm -rf {1};; failed) mv -f {2} {3} && {{ mv -f {1} {2} "
      "|| {{ mv -f {3} {2}; exit 1; }}; }} && rm -rf {3};; *) exit 1;; esac",
      swap_invocation, n, a, b);
}

std::string linux_swap_command(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                               const std::filesystem::path& app, const std::filesystem::path& backup) {
  return privileged_swap_command(shell_quote(helper.string()), new_dir, app, backup);
}

std::string jxa_swap_program() {
  return "function run(argv) {\n"
         "  ObjC.import(\"stdio\");\n"
         "  return $.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n"
         "}";
}

std::string macos_swap_command(const std::filesystem::path& new_dir, const std::filesystem::path& app,
                               const std::filesystem::path& backup) {
  return privileged_swap_command("/usr/bin/osascript -l JavaScript -e " + shell_quote(jxa_swap_program()),
                                 new_dir, app, backup);
}

std::string applescript_quote(std::string_view text) {
  std::string doubled;
  for (const char c : text) {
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

}  // namespace varno::updates
