// The administrator's swap command, run for real by /bin/sh (as root, in
// place of pkexec) on real directories with hostile names, through each of
// its branches.
#include <gtest/gtest.h>

#include "platform/posix/system.hpp"
#include "platform/api/platform.hpp"
#include "support.hpp"
#include "updates/privileged.hpp"

namespace varno::updates {
namespace {

using namespace testing;

class PrivilegedSwap : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Every directory name carries the hostile text.
    const std::string n = GetParam();
    base = temp / ("base " + n);
    fs::create_directories(base / ("backup " + n));
    app = base / ("VARNO " + n);
    fresh = base / ("new " + n);
    backup = base / ("backup " + n) / "current_app";
    fs::create_directories(app);
    fs::create_directories(fresh);
    write_file(app / "version", "old");
    write_file(fresh / "version", "new");
    write_file(temp / "stub-failed", "#!/bin/sh\necho failed\n");
    fs::permissions(temp / "stub-failed", fs::perms::owner_all);
  }

  int run_command(const fs::path& helper) {
    auto r = platform::system_processes().run("/bin/sh", {"-c", linux_swap_command(helper, fresh, app, backup)});
    EXPECT_TRUE(r);
    return r ? r->exit_status : -1;
  }

  TempDir temp;
  fs::path base, app, fresh, backup;
};

TEST_P(PrivilegedSwap, HelperSwapsThenTheOldBundleIsRemoved) {
  EXPECT_EQ(run_command(VARNO_SWAP_HELPER), 0);
  EXPECT_EQ(read_file(app / "version"), "new");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(backup));
}

TEST_P(PrivilegedSwap, FailedExchangeMovesOneByOne) {
  EXPECT_EQ(run_command(temp / "stub-failed"), 0);
  EXPECT_EQ(read_file(app / "version"), "new");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(backup));
}

TEST_P(PrivilegedSwap, FailedMoveInRestoresTheOldBundle) {
  fs::remove_all(fresh);  // "mv -f NEW APP" now fails
  EXPECT_EQ(run_command(temp / "stub-failed"), 1);
  EXPECT_EQ(read_file(app / "version"), "old");
  EXPECT_FALSE(fs::exists(backup));
}

TEST_P(PrivilegedSwap, AnyOtherAnswerChangesNothing) {
  EXPECT_EQ(run_command(temp / "no such helper"), 1);
  EXPECT_EQ(read_file(app / "version"), "old");
  EXPECT_EQ(read_file(fresh / "version"), "new");
  EXPECT_FALSE(fs::exists(backup));
}

INSTANTIATE_TEST_SUITE_P(HostileNames, PrivilegedSwap,
                         ::testing::Values("plain", "it's 'quoted'", "back\\slash\\", "$HOME $(id) `id`",
                                           "new\nline", "dq\"x\"", "semi;colon && rm -rf x"),
                         [](const auto& param_info) { return std::to_string(param_info.index); });

TEST(SwapHelper, AnswersFailedWhenTheExchangeIsImpossible) {
  TempDir temp;
  std::string out;
  EXPECT_EQ(run_status({VARNO_SWAP_HELPER, (temp / "missing-a").string(), (temp / "missing-b").string()}, &out), 0);
  EXPECT_EQ(out, "failed\n");
  EXPECT_EQ(run_status({VARNO_SWAP_HELPER}, &out), 0);
  EXPECT_EQ(out, "failed\n");
}

}  // namespace
}  // namespace varno::updates
