// The instance socket's name, the hand-off message and the lock's file, in one
// process. Several processes meeting on the socket are tested in tests/desktop.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/single_instance.hpp"

using namespace varno::desktop;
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

TEST(SingleInstance, SocketPath) {
  EXPECT_EQ(*instance_socket_path("app.varno.escritorio"), "/tmp/app_varno_escritorio_si.sock");
  EXPECT_EQ(*instance_socket_path("com.my-app.Beta_2"), "/tmp/com_my_app_Beta_2_si.sock");
  // "/tmp/" and "_si.sock" take 13 of the 103 bytes.
  EXPECT_EQ(instance_socket_path(std::string(90, 'a'))->size(), 103u);
  EXPECT_FALSE(instance_socket_path(std::string(91, 'a')));
  EXPECT_FALSE(instance_socket_path("app\0x"s));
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
    first.listener->serve([&](Handoff h) {
      if (!once) got.set_value(std::move(h));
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
