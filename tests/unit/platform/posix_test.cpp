/*
 * Exercises the POSIX layer against the real system: running programs, finding the user's folders,
 * owning file descriptors, naming threads and relaunching after an update. Pipes, child processes
 * and a temporary folder stand behind most checks, and the folder lookup takes its variables from
 * a table. The relaunch test copies a helper program, lets it replace itself, and waits through
 * inotify for the file its successor writes.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/posix/system.hpp"
#include "platform/api/platform.hpp"
#include "platform/posix/user_dirs.hpp"
#include "platform/posix/fd.hpp"
#include "platform/api/threads.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <thread>
#include <fstream>
#include <string_view>

using namespace varno::platform;

TEST(SystemProcesses, RunCollectsOutputAndStatus) {
  auto& p = system_processes();
  auto r = p.run("/bin/sh", {"-c", "printf swapped; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "swapped");
  // A nonzero exit is still a successful run; an error, as for the missing program below, means it
  // could not be started.
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_FALSE(p.run("/nonexistent/program", {}));
  ASSERT_TRUE(p.current_executable());
  EXPECT_TRUE(p.current_executable()->is_absolute());
}

TEST(UserDirectories, FollowTheVariablesWhenAbsoluteElseTheHomeFolder) {
  using Env = std::map<std::string, std::string>;
  auto dirs = [](Env env) {
    // The table is captured by value because the lookup returns pointers into it, which must stay
    // valid while the folders are worked out.
    return user_directories([env](const char* n) -> const char* {
      auto it = env.find(n);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  auto d = dirs({{"HOME", "/home/ana"}});
  EXPECT_EQ(d.home, std::filesystem::path("/home/ana"));
  EXPECT_EQ(d.data, "/home/ana/.local/share");
  EXPECT_EQ(d.cache, "/home/ana/.cache");
  EXPECT_EQ(d.config, "/home/ana/.config");
  EXPECT_FALSE(d.runtime);
  d = dirs({{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "relative"},
            {"XDG_CONFIG_HOME", "/c"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}});
  EXPECT_EQ(d.data, "/d");
  EXPECT_EQ(d.cache, "/home/ana/.cache") << "a relative value is ignored";
  EXPECT_EQ(d.config, "/c");
  EXPECT_EQ(d.runtime, std::filesystem::path("/run/user/1000"));
  // A relative HOME, like none, gives way to the password database's folder.
  // (An account without one has no home: the folders then hang from "/".)
  for (const Env& env : {Env{{"HOME", "ana"}}, Env{}}) {
    d = dirs(env);
    if (d.home) {
      EXPECT_TRUE(d.home->is_absolute()) << d.home->string();
    }
    EXPECT_EQ(d.cache, d.home.value_or("/") / ".cache");
  }
}

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // F_GETFD changes nothing and fails on a closed descriptor, so it shows whether the number is
  // still open.
  const auto is_open = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  {
    UniqueFd read_end(fds[0]);
    UniqueFd moved = std::move(read_end);
    EXPECT_FALSE(read_end.ok());
    EXPECT_EQ(moved.get(), fds[0]);
    UniqueFd write_end(fds[1]);
    ASSERT_TRUE(write_all(write_end.get(), "hola"));
    EXPECT_EQ(write_end.close(), 0);
    EXPECT_FALSE(is_open(fds[1]));
    EXPECT_EQ(write_end.close(), 0) << "nothing held: nothing closed twice";
    // The write end is already closed, so the pipe has an end to reach; exactly 4 bytes are within
    // a limit of 4.
    auto text = read_all(moved.get(), 4);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hola");
    EXPECT_TRUE(is_open(fds[0]));
  }
  EXPECT_FALSE(is_open(fds[0]));
}

TEST(UniqueFd, ReadingStopsAtTheLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  ASSERT_TRUE(write_all(w.get(), "12345"));
  // Closing the writer gives the pipe an end, so the reader cannot be left waiting for more.
  w.reset();
  const auto text = read_all(r.get(), 4);
  // The fifth byte makes the whole read an error; the text is not quietly cut to 4 bytes.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, "more than 4 bytes");
}

TEST(Threads, NamesAreKeptAsTheSystemCanHoldThem) {
  struct Row {
    std::string given, kept;
  } rows[] = {
      {"varno-update", "varno-update"},
      {"a-name-longer-than-the-kernel-keeps", "a-name-longer-t"},
  };
  for (const auto& row : rows) {
    std::string seen;
    ASSERT_TRUE(run_on_new_thread(row.given, 1u << 20, [&] { seen = current_thread_name(); }));
    // Linux keeps 15 characters and a terminating null, so the long name ends at
    // "a-name-longer-t".
    EXPECT_EQ(seen, row.kept);
    std::thread([&] {
      name_current_thread(row.given);
      seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, row.kept);
  }
}

TEST(Relaunch, StartsWhatNowStandsWhereWeWereStartedFromAfterAnUpdate) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("varno-relaunch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The probe renames and deletes its own executable, so it must work on a copy and leave the
  // built one alone.
  fs::copy_file(VARNO_RELAUNCH_PROBE, dir / "varno");
  fs::permissions(dir / "varno", fs::perms(0755));
  const fs::path mark = dir / "mark";
  // The relaunched program runs on its own: the test waits for its mark to be
  // written, as the kernel reports it (the bound only keeps a lost one from
  // hanging the test).
  const int events = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(events, 0);
  // The watch must be in place before the program starts, or a mark written quickly would go
  // unseen.
  ASSERT_GE(::inotify_add_watch(events, dir.c_str(), IN_CLOSE_WRITE), 0);
  auto r = system_processes().run(dir / "varno", {mark.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_status, 0);
  bool written = false;
  while (!written) {
    pollfd p{events, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) break;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char buf[4096];
    const ssize_t n = ::read(events, buf, sizeof buf);
    // One read may bring several records of different lengths; a failed read gives -1 and skips
    // the loop.
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      // The probe also writes the new "varno" in this folder, so the name must be checked; a
      // record with len 0 carries no name.
      written = written || (e->len > 0 && std::string_view(e->name) == "mark");
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(events);
  EXPECT_TRUE(written) << "the relaunched program never wrote its mark";
  std::ifstream in(mark);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "new") << "the relaunch must start the new program at the old path";
  fs::remove_all(dir);
}
