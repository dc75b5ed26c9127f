#include "updates/privileged.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace varno::updates {

using text::shell_quote;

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

namespace {

// The swap, in a subshell so that its own "exit 1" lets the caller clean up.
// The new bundle first takes the owner and group of the one it replaces: a
// bundle under the administrator's directory stays the administrator's, rather
// than becoming writable by whoever installed the update. The tree was the
// user's until then, so set-id and sticky bits the unpacking refused may have
// come back since; once it is the administrator's they are cleared for good.
std::string owned_swap(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                       const std::filesystem::path& app, const std::filesystem::path& backup) {
  const std::string n = shell_quote(new_dir.string());
  return fmt::format("chown -hR --reference={} {} && chmod -R ug-s,o-t {} && ( {} )", shell_quote(app.string()), n, n,
                     privileged_swap_command(shell_quote(helper.string()), new_dir, app, backup));
}

}  // namespace

std::string linux_swap_command(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                               const std::filesystem::path& app, const std::filesystem::path& backup) {
  // Whatever happened, the new tree is the administrator's now and ours no
  // longer to remove.
  return fmt::format("{}; s=$?; rm -rf {}; exit $s", owned_swap(helper, new_dir, app, backup),
                     shell_quote(new_dir.string()));
}

std::string linux_copy_swap_command(const std::filesystem::path& helper, const std::filesystem::path& new_dir,
                                    const std::filesystem::path& app, const std::filesystem::path& beside) {
  const std::string b = shell_quote(beside.string());
  const std::filesystem::path copy = beside / "new";
  // `beside` is kept only while the old bundle waits in it (the moves were cut
  // short and could not be undone): that is where the recovery finds it.
  return fmt::format(
      "mkdir {0} || exit 1; cp -R --preserve=mode,timestamps,links {1} {2} && {3}; s=$?; "
      "[ -e {4} ] || rm -rf {0}; exit $s",
      b, shell_quote(new_dir.string()), shell_quote(copy.string()),
      owned_swap(helper, copy, app, beside / "current_app"), shell_quote((beside / "current_app").string()));
}

}  // namespace varno::updates
