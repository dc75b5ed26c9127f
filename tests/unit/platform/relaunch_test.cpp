/*
 * Checks how a relaunch is planned from the place of the executable, and how the plan is then
 * carried out. A plan is an ordered list of attempts, each with a mode, a program and its
 * arguments. Planning only computes that list, with the property list reader passed in, so no
 * bundle has to exist on disk. Execution goes through the Processes interface, here one that logs
 * its calls and starts nothing.
 */
#include <gtest/gtest.h>

#include "platform/api/processes.hpp"
#include "platform/macos/bundle_relaunch.hpp"
#include "platform/posix/relaunch.hpp"

using namespace varno;
using namespace varno::platform;
using namespace varno::platform::macos;
using Mode = LaunchAttempt::Mode;

namespace {

// The executable's name differs from the file name used below and holds an escaped ampersand, so
// the expected path comes out only if the list is read and its entities are decoded.
constexpr const char* kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleName</key><string>VARNO</string>
  <key>CFBundleExecutable</key>
  <string>varno &amp; co</string>
</dict></plist>)";

}  // namespace

TEST(Relaunch, PlansFollowTheLayoutOfTheInstall) {
  const std::vector<std::string> args{"--a", "b c"};
  // The reader also checks which path it is asked for: Info.plist in Contents, one folder above
  // MacOS.
  auto plist = [](std::optional<std::string> text) {
    return [text](const std::filesystem::path& p) -> std::optional<std::string> {
      EXPECT_EQ(p, "/Applications/VARNO.app/Contents/Info.plist");
      return text;
    };
  };
  auto none = [](const std::filesystem::path&) -> std::optional<std::string> { return std::nullopt; };
  const std::filesystem::path in_bundle = "/Applications/VARNO.app/Contents/MacOS/varno";
  // open is given the bundle folder, not the executable, and passes on to the program what follows
  // --args.
  const LaunchAttempt open{Mode::Wait, "/usr/bin/open",
                           {"-n", "/Applications/VARNO.app", "--args", "--a", "b c"}};

  EXPECT_EQ(plan_bundle_relaunch(in_bundle, args, plist(kPlist)),
            (RelaunchPlan{open, {Mode::Detached, "/Applications/VARNO.app/Contents/MacOS/varno & co", args}}));
  // A list without an executable name leaves the running executable's own path as the second
  // attempt.
  EXPECT_EQ(plan_bundle_relaunch(in_bundle, args, plist("<plist><dict></dict></plist>")),
            (RelaunchPlan{open, {Mode::Detached, in_bundle, args}}));
  // Not inside a bundle: the executable itself, directly.
  EXPECT_EQ(plan_bundle_relaunch("/usr/local/bin/varno", args, none),
            (RelaunchPlan{{Mode::Detached, "/usr/local/bin/varno", args}}));
  // A Contents folder alone does not make a bundle; here the executable lies in Other instead of
  // MacOS.
  EXPECT_EQ(plan_bundle_relaunch("/x/Contents/Other/varno", args, none),
            (RelaunchPlan{{Mode::Detached, "/x/Contents/Other/varno", args}}));
  // The Linux bundle is a plain directory, whatever its folders are called.
  EXPECT_EQ(plan_directory_relaunch(in_bundle, args),
            (RelaunchPlan{{Mode::Detached, in_bundle, args}}));
  // With no known executable there is nothing to start, so the plan is empty rather than an error.
  EXPECT_TRUE(plan_directory_relaunch(std::nullopt, args).empty());
}

TEST(Relaunch, PlistExecutableNamesStayInsideTheBundle) {
  EXPECT_EQ(bundle_executable_from_plist(kPlist), "varno & co");
  EXPECT_EQ(bundle_executable_from_plist("<key>CFBundleExecutable</key><integer>3</integer>"), std::nullopt);
  // The name is joined to the bundle's MacOS folder, so one that climbs out with ../ is refused,
  // as are an empty name and a value that is not a string.
  EXPECT_EQ(bundle_executable_from_plist("<key>CFBundleExecutable</key><string>../../evil</string>"), std::nullopt);
  EXPECT_EQ(bundle_executable_from_plist("<key>CFBundleExecutable</key><string></string>"), std::nullopt);
}

namespace {
// Every detached start fails and every waited run reports wait_status, so the log shows how far
// execution goes after each kind of outcome.
struct ScriptedProcesses : platform::Processes {
  int wait_status = 0;
  std::vector<std::string> log;
  Result<> spawn_detached(const std::filesystem::path& p, const std::vector<std::string>&) override {
    log.push_back("spawn " + p.string());
    return fail("no such file");
  }
  Result<platform::ProcessResult> run(const std::filesystem::path& p, const std::vector<std::string>&) override {
    log.push_back("run " + p.string());
    return platform::ProcessResult{wait_status, {}};
  }
  std::optional<std::filesystem::path> current_executable() const override { return std::nullopt; }
};
}  // namespace

TEST(Relaunch, AWaitedAttemptThatSucceedsEndsTheRelaunchAndAFailedOneFallsThrough) {
  const RelaunchPlan plan{{Mode::Wait, "/usr/bin/open", {}}, {Mode::Detached, "/b/varno", {}},
                          {Mode::Detached, "/never", {}}};
  ScriptedProcesses ok;
  execute_relaunch(plan, ok);
  // Status 0 from the waited attempt ends the relaunch, so neither detached program is tried.
  EXPECT_EQ(ok.log, (std::vector<std::string>{"run /usr/bin/open"}));
  ScriptedProcesses failing;
  failing.wait_status = 1;
  // Status 1 moves on to /b/varno. That detached attempt is the last one made even though it fails
  // to start, so /never does not appear in the log.
  execute_relaunch(plan, failing);  // a failure to start is ignored
  EXPECT_EQ(failing.log, (std::vector<std::string>{"run /usr/bin/open", "spawn /b/varno"}));
}
