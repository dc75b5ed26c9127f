// The administrator's swap command, run for real by /bin/sh (as root, in
// place of pkexec) on real directories with hostile names, through each of
// its branches.
#include <sys/stat.h>
#include <unistd.h>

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

TEST_P(PrivilegedSwap, AnyOtherAnswerChangesNothingButRemovesTheNewTree) {
  EXPECT_EQ(run_command(temp / "no such helper"), 1);
  EXPECT_EQ(read_file(app / "version"), "old");
  EXPECT_FALSE(fs::exists(fresh));  // the administrator's now: the user could not remove it
  EXPECT_FALSE(fs::exists(backup));
}

TEST_P(PrivilegedSwap, NewBundleTakesTheOwnerOfTheOldOneAndNoSetIdBits) {
  // As a bundle the administrator put there; the new tree is some user's, who
  // gave a program the set-user-ID bit and a directory the sticky bit after
  // unpacking.
  const fs::path outside = temp / "outside";
  write_file(outside, "not in the bundle");
  ASSERT_EQ(::chmod(outside.c_str(), 04755), 0);
  write_file(fresh / "tool", "#!/bin/sh\n");
  fs::create_directories(fresh / "shared");
  fs::create_symlink("version", fresh / "link");
  fs::create_symlink(outside, fresh / "out");
  for (const fs::path& p : {fresh, fresh / "version", fresh / "tool", fresh / "shared", fresh / "link", fresh / "out"})
    ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((fresh / "tool").c_str(), 06755), 0);
  ASSERT_EQ(::chmod((fresh / "shared").c_str(), 03777), 0);
  ASSERT_EQ(::chown(app.c_str(), 0, 0), 0);

  EXPECT_EQ(run_command(VARNO_SWAP_HELPER), 0);
  for (const fs::path& p : {app, app / "version", app / "tool", app / "shared", app / "link", app / "out"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_EQ(st.st_gid, 0u) << p;
    EXPECT_EQ(st.st_mode & 07000, 0u) << p;
  }
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u) << "a link's target outside is left alone";
}

// The copy for a new bundle unpacked on another file system: it lands in a new
// directory beside the bundle, is swapped from there, and that directory goes.
TEST_P(PrivilegedSwap, CopiedBesideThenSwapped) {
  const fs::path beside = base / ("varno-update-" + GetParam());
  auto run_copy = [&](const fs::path& helper) {
    auto r = platform::system_processes().run("/bin/sh", {"-c", linux_copy_swap_command(helper, fresh, app, beside)});
    EXPECT_TRUE(r);
    return r ? r->exit_status : -1;
  };
  fs::create_directories(fresh / "sub");
  fs::create_hard_link(fresh / "version", fresh / "sub" / "hard");
  ::chmod((fresh / "sub").c_str(), 0750);

  for (const fs::path& helper : {fs::path(VARNO_SWAP_HELPER), temp / "stub-failed"}) {
    SCOPED_TRACE(helper.string());
    EXPECT_EQ(run_copy(helper), 0);
    EXPECT_EQ(read_file(app / "version"), "new");
    struct stat a {}, b {};
    ASSERT_EQ(::stat((app / "version").c_str(), &a), 0);
    ASSERT_EQ(::stat((app / "sub" / "hard").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino) << "hard links stay links";
    ASSERT_EQ(::stat((app / "sub").c_str(), &a), 0);
    EXPECT_EQ(a.st_mode & 07777, 0750u);
    EXPECT_FALSE(fs::exists(beside));
    EXPECT_EQ(read_file(fresh / "version"), "new") << "the unpacked tree is the installer's to remove";
    write_file(app / "version", "old");
  }

  // A copy that fails changes nothing and leaves nothing beside the bundle.
  const fs::path missing = temp / "missing";
  auto r = platform::system_processes().run("/bin/sh", {"-c", linux_copy_swap_command(VARNO_SWAP_HELPER, missing, app, beside)});
  ASSERT_TRUE(r);
  EXPECT_NE(r->exit_status, 0);
  EXPECT_EQ(read_file(app / "version"), "old");
  EXPECT_FALSE(fs::exists(beside));

  // A name already taken beside the bundle is not ours to fill or remove.
  fs::create_directories(beside);
  write_file(beside / "theirs", "x");
  EXPECT_NE(run_copy(VARNO_SWAP_HELPER), 0);
  EXPECT_EQ(read_file(app / "version"), "old");
  EXPECT_EQ(read_file(beside / "theirs"), "x");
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
