// The installer killed with SIGKILL half-way, at every step of the swap and at
// random moments, on the atomic exchange and on the move-by-move fallback:
// whatever the moment, the bundle's place holds the whole old bundle or the
// whole new one, or (the fallback, between its two moves) the place is empty
// and the whole old bundle waits as "current_app" in the backup directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <random>

#include "support.hpp"
#include "updates/install.hpp"

extern char** environ;

namespace varno::updates {
namespace {

using namespace testing;

// Every entry below `root` with its kind, permission bits and content.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) what += " " + read_file(it->path());
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

void fill(const fs::path& dir, const std::string& tag) {
  // Enough files that unpacking and removing take a while to be killed in.
  for (int d = 0; d < 20; ++d) {
    const fs::path sub = dir / ("dir" + std::to_string(d));
    fs::create_directories(sub);
    for (int f = 0; f < 20; ++f) write_file(sub / ("file" + std::to_string(f)), tag + std::string(2000, 'x') + std::to_string(f));
  }
  write_file(dir / "varno", tag + " program");
  write_file(dir / "varno-swap", tag + " helper");
  fs::create_symlink("dir0/file0", dir / "link");
}

class InstallKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    // What a killed driver had started (the touch that ends an install) becomes
    // ours, so that a run is over only once all of it is: a touch left running
    // would make the bundle's place again, as a file, under the next reset.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::create_directories(staging);
    fill(temp / "src" / "varno-2.0.0", "new");
    run({"tar", "-czf", package.string(), "-C", (temp / "src").string(), "varno-2.0.0"});
    new_listing = listing(temp / "src" / "varno-2.0.0");
    reset();
    old_listing = listing(bundle);
  }

  void reset() {
    remove_tree(bundle);
    for (const auto& e : fs::directory_iterator(staging)) remove_tree(e.path());
    fill(bundle, "old");
  }

  std::vector<std::string> argv(bool fallback, std::vector<std::string> more = {}) const {
    std::vector<std::string> a{VARNO_INSTALL_DRIVER, "--tmpdir", staging.string(), "--home", (temp / "home").string(),
                               "--swap-helper", VARNO_SWAP_HELPER, "--privilege", "/bin/false"};
    if (fallback) a.push_back("--no-exchange");
    a.insert(a.end(), more.begin(), more.end());
    a.push_back(bundle.string());
    a.push_back(package.string());
    return a;
  }

  // Runs the driver and kills it after `delay` (none: lets it finish), then
  // waits for what it had started too. Returns whether it was killed before it ended.
  static bool run_and_kill(const std::vector<std::string>& args, std::optional<std::chrono::microseconds> delay) {
    std::vector<char*> cargs;
    for (const auto& s : args) cargs.push_back(const_cast<char*>(s.c_str()));
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A group of its own, which its children share.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, cargs[0], &fa, &attr, cargs.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return false;
    if (delay) {
      ::usleep(static_cast<useconds_t>(delay->count()));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (::waitpid(-pid, nullptr, 0) > 0 || errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // What a kill may leave, and nothing else. Returns which it was.
  std::string judge(bool fallback) {
    if (fs::exists(fs::symlink_status(bundle))) {
      const auto now = listing(bundle);
      if (now == old_listing) return "old in place";
      if (now == new_listing) return "new in place";
      ADD_FAILURE() << "the bundle's place holds neither whole bundle";
      return "broken";
    }
    EXPECT_TRUE(fallback) << "only the move-by-move fallback may leave the place empty";
    for (const auto& e : fs::directory_iterator(staging)) {
      const fs::path backup = e.path() / "current_app";
      if (e.path().filename().string().starts_with(kBackupPrefix) && fs::exists(backup)) {
        EXPECT_EQ(listing(backup), old_listing) << "the old bundle waits whole in " << backup;
        return "old in the backup directory";
      }
    }
    ADD_FAILURE() << "the bundle's place is empty and no backup holds the old bundle";
    return "lost";
  }

  TempDir temp;
  fs::path staging = temp / "staging";
  fs::path bundle = temp / "apps" / "VARNO";
  fs::path package = temp / "pkg.tar.gz";
  std::map<std::string, std::string> old_listing, new_listing;
};

TEST_F(InstallKilled, AtEveryStepOfTheSwap) {
  // Boundaries: before and after each exchange or rename the installer makes.
  struct Path {
    bool fallback;
    int boundaries;
    std::vector<std::string> expected;  // what each kill point leaves
  } paths[] = {
      {false, 2, {"old in place", "new in place"}},
      // exchange refused, old moved aside, new moved in
      {true, 6,
       {"old in place", "old in place", "old in place", "old in the backup directory", "old in the backup directory",
        "new in place"}},
  };
  for (const auto& p : paths) {
    for (int k = 1; k <= p.boundaries + 1; ++k) {
      SCOPED_TRACE((p.fallback ? "fallback, kill point " : "exchange, kill point ") + std::to_string(k));
      const bool killed = run_and_kill(argv(p.fallback, {"--kill-at", std::to_string(k)}), std::nullopt);
      EXPECT_EQ(killed, k <= p.boundaries);
      const std::string left = judge(p.fallback);
      EXPECT_EQ(left, k <= p.boundaries ? p.expected[static_cast<size_t>(k - 1)] : "new in place");
      if (!killed) {
        EXPECT_TRUE(fs::is_empty(staging)) << "a finished install leaves nothing";
      }
      reset();
    }
  }
}

TEST_F(InstallKilled, AtRandomMoments) {
  std::mt19937 random(std::random_device{}());
  for (const bool fallback : {false, true}) {
    // Pauses at the steps of the swap make them as likely to be hit as the
    // unpacking around them.
    const auto args = argv(fallback, {"--op-pause-us", "3000"});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_FALSE(run_and_kill(args, std::nullopt));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(judge(fallback), "new in place");
    reset();

    std::map<std::string, int> seen;
    std::uniform_int_distribution<long> when(0, whole.count() * 6 / 5);
    for (int i = 0; i < 40; ++i) {
      const std::chrono::microseconds delay(when(random));
      SCOPED_TRACE((fallback ? "fallback, killed after " : "exchange, killed after ") + std::to_string(delay.count()) + " us");
      run_and_kill(args, delay);
      ++seen[judge(fallback)];
      reset();
    }
    std::string summary;
    for (const auto& [what, n] : seen) summary += what + ": " + std::to_string(n) + "; ";
    std::printf("%s: %s\n", fallback ? "fallback" : "exchange", summary.c_str());
  }
}

}  // namespace
}  // namespace varno::updates
