// The window state file: what reads as usable, what is written, where it lives.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/posix/private_dir.hpp"
#include "desktop/window_state.hpp"

namespace fs = std::filesystem;
using varno::desktop::WindowRecord;
using varno::desktop::WindowRecords;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string fixture(const std::string& name) {
  return slurp(fs::path(VARNO_DESKTOP_FIXTURES) / name);
}

// A full record as text with one member's value replaced (or none), and `tail`
// spliced in after the last member.
std::string record_text(const std::string& member = "", const std::string& value = "",
                        const std::string& tail = "") {
  const std::pair<const char*, const char*> members[] = {
      {"width", "800"},      {"height", "600"},   {"x", "10"},          {"y", "20"},
      {"prev_x", "0"},       {"prev_y", "0"},     {"maximized", "false"}, {"visible", "true"},
      {"decorated", "true"}, {"fullscreen", "false"}};
  std::string text = R"({"principal":{)";
  for (const auto& [name, v] : members) {
    if (text.back() != '{') text += ",";
    text += std::string("\"") + name + "\":" + (member == name ? value : v);
  }
  return text + tail + "}}";
}

const WindowRecords kTwoWindows = {
    {"principal", {1024, 700, 120, -40, 100, 30, true, true, false, false}},
    {"z-otra", {4294967295u, 1, -2147483647 - 1, 2147483647, 0, 0, false, false, true, true}},
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varno-ws-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

TEST(WindowStateFile, FixturesReadAsTheRulesSay) {
  EXPECT_EQ(varno::desktop::parse_window_state(fixture("two_windows.json")), kTwoWindows);

  // An unknown member, even a nested one, is skipped and the record kept.
  const auto extra = varno::desktop::parse_window_state(fixture("extra_member.json"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->at("principal"), (WindowRecord{800, 600, 10, 20, 0, 0, false, true, true, false}));

  // The default record reads back as such; the store treats it as no state.
  const auto def = varno::desktop::parse_window_state(fixture("default_record.json"));
  ASSERT_TRUE(def);
  EXPECT_EQ(def->at("principal"), WindowRecord{});

  for (const char* unusable :
       {"missing_member.json", "duplicate_member.json", "out_of_range.json", "wrong_type.json"}) {
    EXPECT_FALSE(varno::desktop::parse_window_state(fixture(unusable))) << unusable;
  }
}

TEST(WindowStateFile, AnyFaultMakesTheWholeFileUnusable) {
  const std::string good = R"("principal":{"width":1,"height":1,"x":0,"y":0,"prev_x":0,"prev_y":0,)"
                           R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  struct Case {
    const char* what;
    std::string text;
    bool usable;
  };
  const Case cases[] = {
      {"empty object", "{}", true},
      {"empty text", "", false},
      {"not an object", "[]", false},
      {"record not an object", R"({"principal":[1]})", false},
      {"trailing garbage", "{}x", false},
      {"label given twice", "{" + good + "," + good + "}", false},
      {"width at u32 max", record_text("width", "4294967295"), true},
      {"width above u32", record_text("width", "4294967296"), false},
      {"negative width", record_text("width", "-1"), false},
      {"x below i32", record_text("x", "-2147483649"), false},
      {"x above i32", record_text("x", "2147483648"), false},
      {"x at i32 min", record_text("x", "-2147483648"), true},
      {"width as a float", record_text("width", "800.0"), false},
      {"huge number", record_text("width", "18446744073709551616"), false},
      {"boolean as a number", record_text("fullscreen", "0"), false},
      {"member null", record_text("fullscreen", "null"), false},
      {"unknown member given twice", record_text("", "", R"(,"extra":1,"extra":2)"), false},
      {"unknown array member", record_text("", "", R"(,"extra":[[],{"x":"y"}])"), true},
      // What a later version may add must not cost the user the saved records.
      {"unknown boolean member", record_text("", "", R"(,"always_on_top":true)"), true},
      {"unknown null and string members", record_text("", "", R"(,"a":null,"b":"c")"), true},
      // However large an unknown number is, it is skipped like any unknown value.
      {"unknown member above i64", record_text("", "", R"(,"extra":9223372036854775808)"), true},
      {"unknown member at u64 max", record_text("", "", R"(,"extra":18446744073709551615)"), true},
      {"unknown member above u64", record_text("", "", R"(,"extra":18446744073709551616)"), true},
      {"unknown nested above i64", record_text("", "", R"(,"extra":{"n":[9223372036854775808]})"), true},
      {"x above i64", record_text("x", "9223372036854775808"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(varno::desktop::parse_window_state(c.text).has_value(), c.usable)
        << c.what << ": " << c.text;
  }
}

TEST(WindowStateFile, WritesPrettyPrintedInRecordOrder) {
  // The fixture has no final line break, as the file must not.
  EXPECT_EQ(varno::desktop::format_window_state(kTwoWindows), fixture("two_windows.json"));
  EXPECT_EQ(varno::desktop::format_window_state({}), "{}");
  // Labels are JSON strings whatever they hold; what they can't say in UTF-8 is replaced.
  const WindowRecords odd = {{"a\"b\\c\n\x01", {}}, {"caf\xE9", {}}};
  const auto text = varno::desktop::format_window_state(odd);
  const auto back = varno::desktop::parse_window_state(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->count("a\"b\\c\n\x01"), 1u) << text;
  EXPECT_EQ(back->count("caf\xEF\xBF\xBD"), 1u) << text;
}

TEST(WindowStateFile, TheSaveTimeScaleIsAMemberOlderVersionsSkip) {
  // Written last, only when known; a file without it reads as before.
  WindowRecords scaled = {{"principal", {2360, 1640, 0, 0, 0, 0, false, true, true, false, 2.0}},
                          {"otra", {800, 600, 0, 0, 0, 0, false, true, true, false, 1.5}}};
  const auto text = varno::desktop::format_window_state(scaled);
  EXPECT_NE(text.find("\"fullscreen\": false,\n    \"scale\": 2\n  }"), std::string::npos) << text;
  EXPECT_EQ(varno::desktop::parse_window_state(text), scaled) << text;
  EXPECT_EQ(varno::desktop::format_window_state({{"principal", {1, 1, 0, 0, 0, 0, false, true, true, false}}})
                .find("scale"),
            std::string::npos);

  // A scale this version cannot use is no reason to lose the record: it reads
  // as unknown. Given twice, it is a member given twice.
  struct Case {
    const char* tail;
    std::optional<double> scale;  // nothing: the file is unusable
  } cases[] = {
      {"", 0.0},
      {R"(,"scale":1)", 1.0},
      {R"(,"scale":1.25)", 1.25},
      {R"(,"scale":0)", 0.0},
      {R"(,"scale":-2)", 0.0},
      {R"(,"scale":1e300)", 0.0},
      {R"(,"scale":18446744073709551616)", 0.0},
      {R"(,"scale":"2")", 0.0},
      {R"(,"scale":{"x":2})", 0.0},
      {R"(,"scale":[2])", 0.0},
      {R"(,"scale":null)", 0.0},
      {R"(,"scale":2,"scale":2)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = varno::desktop::parse_window_state(record_text("", "", c.tail));
    ASSERT_EQ(read.has_value(), c.scale.has_value()) << c.tail;
    if (read) {
      EXPECT_EQ(read->at("principal").scale, *c.scale) << c.tail;
    }
  }
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(TempDir, SaveReplacesTheFileWholeAndLeavesNothingBeside) {
  const fs::path file = dir / "a" / "b" / ".window-state.json";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(varno::desktop::write_window_state_file(file, "{\"old\": true}"));
  ::chmod(file.c_str(), 0644);  // as an earlier version left it
  ASSERT_TRUE(varno::desktop::write_window_state_file(
      file, varno::desktop::format_window_state(kTwoWindows)));
  ::umask(old_mask);

  EXPECT_EQ(varno::desktop::read_window_state_file(file), kTwoWindows);
  // The user's window places are theirs alone, whatever the umask says.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(TempDir, SaveNeverWritesThroughAFileAlreadyBesideIt) {
  // Another of the user's files, hard-linked at the names a save once used
  // (the process id's) and at a leftover of a crashed save.
  const fs::path file = dir / ".window-state.json";
  const fs::path victim = dir / "notas.txt";
  { std::ofstream(victim) << "mis notas"; }
  ::chmod(victim.c_str(), 0644);
  fs::path by_pid = file;
  by_pid += "." + std::to_string(::getpid()) + ".tmp";
  ASSERT_EQ(::link(victim.c_str(), by_pid.c_str()), 0);
  ASSERT_TRUE(varno::desktop::write_window_state_file(file, varno::desktop::format_window_state(kTwoWindows)));
  ASSERT_TRUE(varno::desktop::write_window_state_file(file, varno::desktop::format_window_state(kTwoWindows)));

  EXPECT_EQ(slurp(victim), "mis notas");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_EQ(slurp(by_pid), "mis notas") << "left where it was";
  EXPECT_EQ(varno::desktop::read_window_state_file(file), kTwoWindows);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 3) << "no temporary file left";
}

TEST_F(TempDir, AFifoOrAFolderInPlaceOfTheFileReadsEmptyAtOnceAndStays) {
  const fs::path file = dir / ".window-state.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // An open that waited for a writer would hang here for ever.
  EXPECT_TRUE(varno::desktop::read_window_state_file(file).empty());
  EXPECT_TRUE(fs::is_fifo(file));
  EXPECT_TRUE(varno::desktop::read_window_state_file(dir).empty());  // a directory
  EXPECT_TRUE(varno::desktop::read_window_state_file(dir / "none.json").empty());
}

TEST_F(TempDir, PrivateDirectoryIsClosedAndTheFoldersAboveKeepTheirModes) {
  const mode_t old_mask = ::umask(022);
  // The user's own folders, open as a home often is.
  const fs::path config = dir / "config";
  fs::create_directory(config);
  ::chmod(config.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  struct Case {
    const char* what;
    fs::path path;
    mode_t before;  // 0: missing
  };
  const Case cases[] = {
      {"missing", config / "app.x", 0},
      {"left open by an earlier version", config / "app.y", 0755},
      {"open to the group only", config / "app.z", 0770},
      {"missing with a missing parent", dir / "new" / "app.x", 0},
      {"already private", config / "app.w", 0700},
  };
  for (const auto& c : cases) {
    if (c.before != 0) {
      fs::create_directory(c.path);
      ::chmod(c.path.c_str(), c.before);
    }
    ASSERT_TRUE(varno::platform::ensure_private_directory(c.path)) << c.what;
    EXPECT_EQ(mode_of(c.path), 0700u) << c.what;
  }
  EXPECT_EQ(mode_of(dir / "new"), 0700u);  // made by us, so made private
  EXPECT_EQ(mode_of(config), 0755u);
  EXPECT_EQ(mode_of(dir), 0755u);

  // A folder kept elsewhere through a link of the user's own is followed.
  fs::create_directory(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(dir / "elsewhere", config / "linked");
  ASSERT_TRUE(varno::platform::ensure_private_directory(config / "linked"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0700u);

  // Not a folder at all, or another user's: refused and left as it is.
  { std::ofstream(config / "file") << "x"; }
  EXPECT_FALSE(varno::platform::ensure_private_directory(config / "file"));
  if (::geteuid() == 0) {
    fs::create_directory(config / "theirs");
    ::chmod((config / "theirs").c_str(), 0755);
    ASSERT_EQ(::chown((config / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(varno::platform::ensure_private_directory(config / "theirs"));
    EXPECT_EQ(mode_of(config / "theirs"), 0755u);
  }
  ::umask(old_mask);
}

TEST_F(TempDir, FailedSaveKeepsThePreviousFile) {
  const fs::path file = dir / ".window-state.json";
  ASSERT_TRUE(varno::desktop::write_window_state_file(file, "{}"));
  // A write that fails half-way (the file-size limit, which binds root too)
  // leaves the old file whole and no temporary one beside it.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old_limit;
  tiny.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved = bool(varno::desktop::write_window_state_file(file, "{\"x\": 1}"));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(slurp(file), "{}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST(WindowStateFile, ConfigurationDirectory) {
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_xdg = xdg ? xdg : "";
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* expected;
  };
  const Case cases[] = {
      {"/cfg", "/cfg/app.x"},
      {"relative/cfg", "/home/u/.config/app.x"},
      {"", "/home/u/.config/app.x"},
      {nullptr, "/home/u/.config/app.x"},
  };
  ::setenv("HOME", "/home/u", 1);
  for (const auto& c : cases) {
    if (c.xdg) {
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    auto dir = varno::desktop::config_directory("app.x");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  if (xdg) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}
