// The installer run as a real unprivileged user (through setpriv), on a bundle
// under a directory of root's, with the temporary directory on a tmpfs of its
// own (mounted in a private mount namespace). The administrator's step is
// stood in for by a root process that runs the command as pkexec would, in the
// asking process's mount namespace, without asking anyone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "support.hpp"
#include "updates/install.hpp"

namespace varno::updates {
namespace {

using namespace testing;
using nlohmann::json;

constexpr uid_t kUser = 65534;  // nobody
constexpr gid_t kGroup = 65534;

// A failed ASSERT returns from this helper only, so the caller carries on with the test already
// marked as failed. lchown does not follow a symbolic link but chmod does, so pass real files and
// directories.
void own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

// SetUp lays out one directory per role. Root keeps opt, which forces the administrator's step for
// a bundle in it, while home, writable and admin belong to the user. The tests differ in the
// bundle's place and in the driver's options.
class UnprivilegedInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "these tests switch to another user and mount a tmpfs: run them as root";
    // Other users need search permission here to reach anything below, such as the driver in bin
    // or the package.
    own(temp.path(), 0, 0, 0755);
    for (const char* d : {"opt", "tmp", "bin", "src"}) fs::create_directories(temp / d);
    // admin holds the socket on which the user's process asks the administrator, so the user has
    // to be able to enter it.
    for (const char* d : {"home", "writable", "admin"}) {
      fs::create_directories(temp / d);
      own(temp / d, kUser, kGroup, 0700);
    }
    own(temp / "writable", kUser, kGroup, 0755);
    // Everything the user runs must be reachable by the user, wherever the
    // build tree is.
    fs::copy_file(VARNO_INSTALL_DRIVER, temp / "bin" / "install_driver");
    fs::copy_file(std::string(VARNO_UPDATES_TEST_DIR) + "/administrator_standin.py", temp / "bin" / "standin.py");
    write_file(temp / "bin" / "pkexec", "#!/bin/sh\nexec /usr/bin/python3 '" + (temp / "bin" / "standin.py").string() +
                                            "' ask '" + socket.string() + "' \"$@\"\n");
    own(temp / "bin" / "pkexec", 0, 0, 0755);

    // The package has lib, which the old bundle lacks, and lacks old, which the bundle has. A true
    // replacement can thus be told from files merely copied over the top.
    fs::create_directories(temp / "src" / "varno-2.0.0" / "lib");
    write_file(temp / "src" / "varno-2.0.0" / "varno", "new program");
    write_file(temp / "src" / "varno-2.0.0" / "varno-swap", "new helper");
    write_file(temp / "src" / "varno-2.0.0" / "lib" / "libx.so", "new library");
    run({"tar", "-czf", package.string(), "-C", (temp / "src").string(), "varno-2.0.0"});
    // The user can read the package but not change it.
    own(package, 0, 0, 0644);
  }

  // A bundle as the administrator installs one: root's, in root's directory.
  void make_bundle(const fs::path& where, uid_t uid) {
    remove_tree(where);
    fs::create_directories(where / "old");
    write_file(where / "varno", "old program");
    write_file(where / "varno-swap", "helper");
    write_file(where / "old" / "file", "old data");
    for (const auto& p : {where, where / "old"}) own(p, uid, uid == 0 ? 0 : kGroup, 0755);
    for (const auto& p : {where / "varno", where / "varno-swap", where / "old" / "file"})
      own(p, uid, uid == 0 ? 0 : kGroup, 0644);
  }

  struct Outcome {
    std::string result;              // "ok" or "error: ..."
    std::vector<std::string> left;   // what the tmpfs TMPDIR held afterwards
    std::vector<std::string> asked;  // the administrator's commands
  };

  // Runs one install from start to end: starts the administrator, runs the driver, then gathers
  // the driver's output and the administrator's log. With decline the administrator is still asked
  // but refuses.
  Outcome install_as_user(const fs::path& where, std::vector<std::string> options, bool decline = false) {
    // The tests call this several times on one fixture. A log left from the previous run would be
    // counted again, and an old socket file would be in the way of the new server.
    fs::remove(socket);
    fs::remove(temp / "admin.log");
    std::vector<std::string> serve{"serve", socket.string(), (temp / "admin.log").string(), std::to_string(kUser)};
    if (decline) serve.push_back("--decline");
    // Stays in scope until the function returns, so it can answer while run_status waits for the
    // driver.
    Server administrator("administrator_standin.py", serve);

    // The driver is started as root because mounting needs it, and is told to continue as
    // 65534:65534. The same directory is mounted, used as TMPDIR and listed: the mount is private,
    // so this process could not see what was left there.
    std::vector<std::string> argv{(temp / "bin" / "install_driver").string(),
                                  "--mount-tmpfs", (temp / "tmp").string(),
                                  "--as-user", fmt_ids(),
                                  "--tmpdir", (temp / "tmp").string(),
                                  "--home", (temp / "home").string(),
                                  "--privilege", (temp / "bin" / "pkexec").string(),
                                  "--swap-helper", VARNO_SWAP_HELPER,
                                  "--list", (temp / "tmp").string()};
    // Options have to come before the two positional arguments, the bundle and then the package.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(where.string());
    argv.push_back(package.string());
    Outcome o;
    std::string out;
    // A refused install also exits with 0 and reports itself as an "error: ..." line. Another
    // status means the driver itself failed.
    EXPECT_EQ(run_status(argv, &out), 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      // The prefix is six characters long, so "left: abc" is recorded as "abc". The first line
      // without it is the result, and later ones are ignored.
      if (line.starts_with("left: ")) {
        o.left.push_back(line.substr(6));
      } else if (o.result.empty()) {
        o.result = line;
      }
    }
    // A missing log means that nothing was asked, and asked stays empty.
    if (fs::exists(temp / "admin.log")) {
      std::istringstream log(read_file(temp / "admin.log"));
      for (std::string line; std::getline(log, line);) o.asked.push_back(json::parse(line)["command"]);
    }
    return o;
  }

  static std::string fmt_ids() { return std::to_string(kUser) + ":" + std::to_string(kGroup); }

  // Directory order is unspecified, hence the sort. Hidden names are included, so a staging
  // directory starting with a dot would show up too.
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static uid_t owner(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_uid;
  }

  TempDir temp;
  // This and the next two paths are built from temp, which must stay declared first.
  fs::path socket = temp / "admin" / "sock";
  fs::path package = temp / "pkg.tar.gz";
  fs::path bundle = temp / "opt" / "varno";
};

TEST_F(UnprivilegedInstall, ABundleUnderRootsDirectoryIsReplacedThroughTheAdministrator) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    // A rename cannot cross file systems, so what was unpacked on the tmpfs has to be copied. From
    // writable, on the bundle's own file system, it can simply be moved.
    bool copied;  // unpacked on the tmpfs and copied beside the bundle by the administrator
  } cases[] = {
      {"nowhere to write on the bundle's file system", {"--no-more-staging"}, true},
      {"a place of the user's on the bundle's file system", {"--more-staging", (temp / "writable").string()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_bundle(bundle, 0);
    const Outcome o = install_as_user(bundle, c.options);
    EXPECT_EQ(o.result, "ok");
    EXPECT_EQ(read_file(bundle / "varno"), "new program");
    EXPECT_EQ(read_file(bundle / "lib" / "libx.so"), "new library");
    EXPECT_FALSE(fs::exists(bundle / "old"));
    // Still the administrator's, not writable by the user who updated it.
    for (const auto& p : {bundle, bundle / "varno", bundle / "lib", bundle / "lib" / "libx.so"}) EXPECT_EQ(owner(p), 0u) << p;
    // Fatal, because the next check reads the first element. One command also means the user is
    // prompted just once.
    ASSERT_EQ(o.asked.size(), 1u);
    // Compares two booleans, so a copy that was not needed fails the test as much as a missing
    // one.
    EXPECT_EQ(o.asked[0].find("cp -R") != std::string::npos, c.copied) << o.asked[0];
    // Nothing left anywhere: not in TMPDIR, not beside the bundle, not in the user's place.
    EXPECT_EQ(o.left, std::vector<std::string>{});
    // A second name here would be a staging copy or the old bundle set aside.
    EXPECT_EQ(names_in(temp / "opt"), std::vector<std::string>{"varno"});
    EXPECT_TRUE(fs::is_empty(temp / "writable"));
  }
}

TEST_F(UnprivilegedInstall, DeclinedOrNotAllowedToEscalateLeavesTheBundleAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool decline;
    // Compared as a prefix, so the message may go on with details.
    std::string error_start;
    // A declined request still counts as one command in the log. With --no-escalate the
    // administrator must not be approached at all.
    bool asked;
  } cases[] = {
      {"declined, copy needed", {"--no-more-staging"}, true, "error: Failed to move the new app into place", true},
      {"declined, staged on the bundle's file system", {"--more-staging", (temp / "writable").string()}, true,
       "error: Failed to move the new app into place", true},
      {"termination signal, copy needed", {"--no-more-staging", "--no-escalate"}, false,
       "error: " + std::string(kLeftForLater), false},
      {"termination signal, staged on the bundle's file system",
       {"--more-staging", (temp / "writable").string(), "--no-escalate"}, false,
       "error: " + std::string(kLeftForLater), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_bundle(bundle, 0);
    const Outcome o = install_as_user(bundle, c.options, c.decline);
    EXPECT_TRUE(o.result.starts_with(c.error_start)) << o.result;
    EXPECT_EQ(o.asked.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(read_file(bundle / "varno"), "old program");
    // This file is absent from the package, so finding it shows that the old bundle is whole and
    // not a mixture.
    EXPECT_EQ(read_file(bundle / "old" / "file"), "old data");
    EXPECT_EQ(o.left, std::vector<std::string>{});
    EXPECT_EQ(names_in(temp / "opt"), std::vector<std::string>{"varno"});
    EXPECT_TRUE(fs::is_empty(temp / "writable"));
  }
}

TEST_F(UnprivilegedInstall, TheUsersOwnBundleNeedsNoAdministrator) {
  // The parent directory belongs to the user as well, so the bundle can be replaced by the user's
  // own rights. With --no-escalate, a need for the administrator would show up as an error instead
  // of "ok".
  const fs::path mine = temp / "writable" / "varno";
  make_bundle(mine, kUser);
  const Outcome o = install_as_user(mine, {"--no-more-staging", "--no-escalate"});
  EXPECT_EQ(o.result, "ok");
  EXPECT_EQ(read_file(mine / "varno"), "new program");
  EXPECT_EQ(owner(mine / "varno"), kUser);
  EXPECT_TRUE(o.asked.empty());
  EXPECT_EQ(names_in(temp / "writable"), std::vector<std::string>{"varno"});
  EXPECT_EQ(o.left, std::vector<std::string>{});
}

}  // namespace
}  // namespace varno::updates
