// The privileged swap command: quoting layers checked against hostile paths,
// by value and by letting a real shell read the words back.
#include "platform/posix/system.hpp"
#include "updates/privileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.hpp"
#include "platform/api/platform.hpp"
#include "platform/macos/privileged_swap.hpp"

namespace varno::updates {
namespace {

using text::shell_quote;
namespace macos = platform::macos;

const std::string kHostile[] = {
    "/plain/path",
    "/with space/and  two",
    "/it's/o'clock''",
    "/back\\slash\\\\/end\\",
    "/dollar/$HOME/$(touch /tmp/pwned)/`id`",
    "/new\nline/\n",
    "/quote\"double\"/",
    "/semi;colon|pipe&amp*glob?[x]",
    "-starts-with-dash",
    "",
};

TEST(ShellQuote, ShellReadsBackExactlyTheText) {
  for (const auto& text : kHostile) {
    // The quoted text is pasted into a script, so the shell has to parse it back into one word. As
    // the argument of %s it is printed without escape processing or an added newline, and a
    // leading dash is not taken for an option.
    auto r = platform::system_processes().run("/bin/sh", {"-c", "printf %s " + shell_quote(text)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->out, text);
  }
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
  // opens again.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(SwapCommand, HasTheFixedShapeWithQuotedWords) {
  // The helper's printed word picks the branch. After "swapped" the old bundle sits at /tmp/n and
  // is removed. After "failed" the old one is moved aside and the new one moved in; if that second
  // move fails, the old one goes back and the status is 1. Other output, or none, exits 1 without
  // moving anything.
  const std::string shape =
      "case \"$('/opt/v/varno-swap' '/tmp/n' '/opt/v' 2>/dev/null)\" in swapped) rm -rf '/tmp/n';; failed) "
      "mv -f '/opt/v' '/tmp/b/current_app' && { mv -f '/tmp/n' '/opt/v' || { mv -f '/tmp/b/current_app' "
      "'/opt/v'; exit 1; }; } && rm -rf '/tmp/b/current_app';; *) exit 1;; esac";
  // The first argument is command text already quoted, since it may be several words, while the
  // three paths are given raw. The Linux form below takes a raw helper path and runs this shape in
  // a subshell, so its exit 1 cannot skip the final rm.
  EXPECT_EQ(privileged_swap_command("'/opt/v/varno-swap'", "/tmp/n", "/opt/v", "/tmp/b/current_app"), shape);
  // Here the new bundle first takes the old one's owner, and the new tree goes whatever happens.
  EXPECT_EQ(linux_swap_command("/opt/v/varno-swap", "/tmp/n", "/opt/v", "/tmp/b/current_app"),
            "chown -hR --reference='/opt/v' '/tmp/n' && chmod -R ug-s,o-t '/tmp/n' && ( " + shape +
                " ); s=$?; rm -rf '/tmp/n'; exit $s");
  const std::string mac =
      privileged_swap_command(macos::swap_invocation(), "/tmp/n", "/Applications/V.app", "/tmp/b/current_app");
  EXPECT_TRUE(mac.starts_with("case \"$(/usr/bin/osascript -l JavaScript -e 'function run(argv) {\n"));
  EXPECT_NE(mac.find("$.renamex_np(argv[0], argv[1], 2) === 0 ? \"swapped\" : \"failed\";\n}' '/tmp/n' "
                     "'/Applications/V.app' 2>/dev/null)\""),
            std::string::npos);
  // Four lines of program.
  const std::string program = macos::jxa_swap_program();
  // Three newlines make four lines because the last one has no newline after it.
  EXPECT_EQ(std::count(program.begin(), program.end(), '\n'), 3);
}

// Escaping the quotes first would add backslashes that the doubling step then doubled again,
// leaving the quote bare.
TEST(AppleScriptQuote, DoublesBackslashesThenEscapesQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\\\"", "\"\\\\\\\"\""},  // the backslash doubled first, then the quote escaped
      {"'it'\\''s' $x\n", "\"'it'\\\\''s' $x\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(macos::applescript_quote(c.in), c.out) << c.in;
  // Two layers: the shell's single quotes pass through untouched, and only the double quotes
  // around b gain a backslash for AppleScript.
  EXPECT_EQ(macos::applescript_admin_script("rm -rf '/a \"b\"'"),
            "do shell script \"rm -rf '/a \\\"b\\\"'\" with administrator privileges");
}

}  // namespace
}  // namespace varno::updates
