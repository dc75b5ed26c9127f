// The instance socket's name, the hand-off message and the lock's file, in one
// process. Several processes meeting on the socket are tested in tests/desktop.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "desktop/single_instance.hpp"
#include "platform/posix/instance_socket.hpp"

using namespace varno::desktop;
using namespace varno::platform;
using varno::text::is_valid_utf8;
using varno::text::utf8_lossy;
using namespace std::string_literals;

namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

std::string unique_path(const char* what) {
  return "/tmp/varno-si-test-" + std::to_string(::getpid()) + "-" + what + ".sock";
}

// A socket file nobody listens on: what a crashed copy leaves behind.
void make_stale_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

}  // namespace

TEST(SingleInstance, SocketPathIsOnePerUser) {
  const std::optional<std::string> tmp_only;
  const std::optional<std::string> run = "/run/user/1000";
  struct Case {
    std::string identifier;
    const std::optional<std::string>& runtime;
    unsigned long uid;
    std::optional<std::string> path;  // nothing: no usable path
  };
  const Case cases[] = {
      {"app.varno.escritorio", run, 1000, "/run/user/1000/app_varno_escritorio_si.sock"},
      {"app.varno.escritorio", tmp_only, 1000, "/tmp/app_varno_escritorio_1000_si.sock"},
      {"app.varno.escritorio", tmp_only, 0, "/tmp/app_varno_escritorio_0_si.sock"},
      {"com.my-app.Beta_2", tmp_only, 42, "/tmp/com_my_app_Beta_2_42_si.sock"},
      // "/tmp/", "_1000" and "_si.sock" take 18 of the 103 bytes.
      {std::string(85, 'a'), tmp_only, 1000, "/tmp/" + std::string(85, 'a') + "_1000_si.sock"},
      {std::string(86, 'a'), tmp_only, 1000, std::nullopt},
      // Too deep a runtime directory still leaves the /tmp form.
      {std::string(80, 'a'), run, 1000, "/run/user/1000/" + std::string(80, 'a') + "_si.sock"},
      {std::string(81, 'a'), run, 1000, "/tmp/" + std::string(81, 'a') + "_1000_si.sock"},
      {"app\0x"s, run, 1000, std::nullopt},
      {"app\0x"s, tmp_only, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = instance_socket_path(c.identifier, c.runtime, c.uid);
    EXPECT_EQ(path ? std::optional(*path) : std::nullopt, c.path) << c.identifier;
  }
  const std::optional<std::string> slash = "/run/user/7/";
  EXPECT_EQ(*instance_socket_path("a.b", slash, 7), "/run/user/7/a_b_si.sock");
}

TEST(SingleInstance, OnlyAPrivateRuntimeDirectoryIsUsed) {
  char tmpl[] = "/tmp/varno-si-run-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_value = saved ? saved : "";
  struct Case {
    const char* what;
    std::string value;  // empty: unset
    mode_t mode;
    bool used;
  };
  const Case cases[] = {
      {"private", dir, 0700, true},
      {"open to others", dir, 0755, false},
      {"writable by the group", dir, 0770, false},
      {"relative", "varno-si-run", 0700, false},
      {"missing", dir + "/none", 0700, false},
      {"unset", "", 0700, false},
  };
  for (const auto& c : cases) {
    ::chmod(dir.c_str(), c.mode);
    if (c.value.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", c.value.c_str(), 1);
    }
    EXPECT_EQ(private_runtime_directory().has_value(), c.used) << c.what;
    const auto path = instance_socket_path("a.b");
    ASSERT_TRUE(path) << c.what;
    EXPECT_EQ(*path, c.used ? dir + "/a_b_si.sock"
                            : "/tmp/a_b_" + std::to_string(::geteuid()) + "_si.sock")
        << c.what;
  }
  if (::geteuid() == 0) {  // a directory of another user, however closed
    ::chmod(dir.c_str(), 0700);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_FALSE(private_runtime_directory());
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ::rmdir(dir.c_str());
}

TEST(SingleInstance, LossyUtf8ReplacesEachIllFormedSequence) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"ñ€𝄞", "ñ€𝄞"},
      {"a\xFF" "b", "a" + kFFFD + "b"},
      {"\x80\x80", kFFFD + kFFFD},                        // lone continuation bytes
      {"x\xE2\x82", "x" + kFFFD},                         // truncated at the end: one
      {"\xE2\x82" "z", kFFFD + "z"},                      // truncated before an ASCII byte
      {"\xC0\xAF", kFFFD + kFFFD},                        // overlong
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},            // surrogate
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF0\x9F\x98", kFFFD},                            // three of four bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(SingleInstance, HandoffMessageBytes) {
  const std::vector<std::string> args{"/opt/varno/varno", "--x", "", "caf\xE9"};
  EXPECT_EQ(handoff_message("/home/u\xFF", args),
            "/home/u" + kFFFD + "\0\0/opt/varno/varno\0--x\0\0caf"s + kFFFD);
  EXPECT_EQ(handoff_message("", std::vector<std::string>{"a"}), "\0\0a"s);

  // A command line too long for a hand-off loses its arguments from the first
  // that does not fit; what is left still brings the window forward.
  const std::string big(kMaxHandoffBytes / 2, 'x');
  const std::vector<std::string> many{"/bin/varno", big, big, "small"};
  const auto msg = handoff_message("/w", many);
  EXPECT_LE(msg.size(), kMaxHandoffBytes);
  EXPECT_EQ(parse_handoff(msg), (Handoff{"/w", {"/bin/varno", big}}));
  // Exactly at the limit everything goes.
  const std::string fill(kMaxHandoffBytes - 2 - 2, 'y');
  EXPECT_EQ(handoff_message("/w", std::vector<std::string>{fill}).size(), kMaxHandoffBytes);
  EXPECT_EQ(handoff_message("/w", std::vector<std::string>{fill + "y"}), "/w\0\0"s);
  EXPECT_EQ(handoff_message(std::string(kMaxHandoffBytes, 'd'), std::vector<std::string>{"v"}),
            "\0\0v"s);
}

TEST(SingleInstance, ListenerSplitsTheMessage) {
  struct Case {
    std::string bytes;
    std::optional<Handoff> expected;
  };
  const Case cases[] = {
      {"/d\0\0/bin/varno\0--flag"s, Handoff{"/d", {"/bin/varno", "--flag"}}},
      {"no double nul"s, Handoff{"", {""}}},
      {""s, Handoff{"", {""}}},
      {"/d\0\0"s, Handoff{"/d", {""}}},
      {"/d\0\0a\0\0b\0"s, Handoff{"/d", {"a", "", "b", ""}}},  // only the first pair splits
      {"/d\0x"s, Handoff{"", {""}}},
      {"/d\xFF\0\0x"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_handoff(c.bytes), c.expected);
  // What a launch sends is what the listener reads.
  const std::vector<std::string> args{"varno", "", "ü"};
  EXPECT_EQ(parse_handoff(handoff_message("/w", args)), (Handoff{"/w", args}));
}

TEST(SingleInstance, ActivationTokenTravelsInFrontOfTheDirectory) {
  const std::vector<std::string> args{"varno", "", "x"};
  const auto with = handoff_message("/w", args, "wl-token_TIME5");
  EXPECT_EQ(with, "xdg-activation-token=wl-token_TIME5\0/w\0\0varno\0\0x"s);
  EXPECT_EQ(parse_handoff(with), (Handoff{"/w", args, "wl-token_TIME5"}));
  // A copy of the version before reads up to the first two NULs as its
  // directory and the arguments unchanged after them.
  const auto old = handoff_message("/w", args);
  EXPECT_EQ(with.substr(with.find("\0\0"s)), old.substr(old.find("\0\0"s)));
  // Tokens that are none are not sent, nor taken.
  for (const std::string& bad : std::vector<std::string>{"", "two words", "tab\tin", std::string(kMaxActivationTokenBytes + 1, 'a')}) {
    EXPECT_EQ(handoff_message("/w", args, bad), old) << bad;
    EXPECT_EQ(parse_handoff("xdg-activation-token=" + bad + "\0/w\0\0varno"s), (Handoff{"/w", {"varno"}}))
        << bad;
  }
  EXPECT_EQ(parse_handoff("xdg-activation-token=t\0\0\0a"s), (Handoff{"", {"a"}, "t"}));
  // A directory that reads like the field still comes back as itself.
  const Handoff odd{"xdg-activation-token=b", {"x"}};
  EXPECT_EQ(parse_handoff(handoff_message(odd.cwd, odd.args)), odd);
  // The field without its end is an older message's directory.
  EXPECT_EQ(parse_handoff("xdg-activation-token=t"s), (Handoff{"", {""}}));

  const auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* n) -> const char* {
      auto it = vars.find(n);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  EXPECT_EQ(launch_activation_token(env({{"XDG_ACTIVATION_TOKEN", "a"}, {"DESKTOP_STARTUP_ID", "b"}})), "a");
  EXPECT_EQ(launch_activation_token(env({{"XDG_ACTIVATION_TOKEN", "a b"}, {"DESKTOP_STARTUP_ID", "b"}})), "b");
  EXPECT_EQ(launch_activation_token(env({})), "");
}

TEST(SingleInstance, FirstLaunchListensSecondHandsOver) {
  const std::string path = unique_path("pair");
  ::unlink(path.c_str());
  auto first = decide_startup(path, "unused");
  ASSERT_EQ(first.decision, StartupDecision::First);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::promise<Handoff> got;
  std::thread server([&] {
    bool once = false;
    first.listener->serve(kMaxHandoffBytes, [&](std::string m) {
      if (!once) got.set_value(*parse_handoff(m));
      once = true;
    });
  });
  const auto second = decide_startup(path, handoff_message("/w", std::vector<std::string>{"v", "1"}));
  EXPECT_EQ(second.decision, StartupDecision::Handoff);
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), (Handoff{"/w", {"v", "1"}}));

  // Releasing stops the listener and frees the path for the next launch.
  first.listener->release();
  server.join();
  EXPECT_NE(::lstat(path.c_str(), &st), 0);
  auto next = decide_startup(path, "");
  EXPECT_EQ(next.decision, StartupDecision::First);
}

TEST(SingleInstance, ListenerTakesAMessageUpToTheLimitAndDropsLonger) {
  const std::string path = unique_path("limit");
  ::unlink(path.c_str());
  auto first = decide_startup(path, "");
  ASSERT_EQ(first.decision, StartupDecision::First);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handoff> got;
  std::thread server([&] {
    first.listener->serve(kMaxHandoffBytes, [&](std::string m) {
      std::lock_guard lock(mu);
      got.push_back(*parse_handoff(m));
      cv.notify_all();
    });
  });
  const auto send = [&](const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // dropped part-way, as it should be when too long
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  };
  const std::string at_limit = "/a\0\0"s + std::string(kMaxHandoffBytes - 4, 'v');
  const std::string over = "/o\0\0"s + std::string(kMaxHandoffBytes - 3, 'v');
  send(over);
  send(at_limit);
  send("/last\0\0x"s);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= 2; }));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cwd, "/a");
    EXPECT_EQ(got[0].args.at(0).size(), kMaxHandoffBytes - 4);
    EXPECT_EQ(got[1], (Handoff{"/last", {"x"}}));
  }
  first.listener->release();
  server.join();
}

TEST(SingleInstance, StaleFileIsTakenOver) {
  const std::string path = unique_path("stale");
  ::unlink(path.c_str());
  make_stale_socket(path);
  auto outcome = decide_startup(path, "");
  ASSERT_EQ(outcome.decision, StartupDecision::First);
  // The stale file is gone and our listener answers on the path.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(SingleInstance, ReleaseNeverDeletesASuccessorsFile) {
  const std::string path = unique_path("successor");
  ::unlink(path.c_str());
  auto outcome = decide_startup(path, "");
  ASSERT_EQ(outcome.decision, StartupDecision::First);
  // Someone removed our file and a new copy made its own.
  ::unlink(path.c_str());
  make_stale_socket(path);
  outcome.listener->release();
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  ::unlink(path.c_str());
}

TEST(SingleInstance, UnusablePathRunsUnguarded) {
  // A directory in the way: neither a listener nor a stale socket.
  const std::string path = unique_path("dir");
  ::rmdir(path.c_str());
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(decide_startup(path, "").decision, StartupDecision::Unguarded);
  ::rmdir(path.c_str());
  EXPECT_EQ(decide_startup("/nonexistent-dir/x.sock", "").decision, StartupDecision::Unguarded);
}
