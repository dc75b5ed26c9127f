// The page scripts as the host renders them, run under node in a stand-in
// page (see page_harness.js). Skipped where node is not installed; the
// end-to-end bed runs them in the real web view.
#include <gtest/gtest.h>

#include "support/node.hpp"
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "bridge/scripts.hpp"

namespace varno::bridge {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Kx8[r&d)2P{a!4=m@z#Q";

using varno::testing::run_command;

class PageScripts : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!varno::testing::node_installed()) GTEST_FAIL() << varno::testing::kNodeMissing;
    dir_ = fs::temp_directory_path() / fmt::format("varno-bridge-{}-{}", ::getpid(), GetParam());
    fs::create_directories(dir_);
    write("key.txt", kKey);
    write("marker.js", marker_script());
    write("transport.js", transport_script(kKey));
    write("metadata.js", metadata_script("principal", "vista \"1\""));
    const auto parts = bridge_script_parts();
    ASSERT_EQ(parts.size(), 4u);
    for (size_t i = 0; i < parts.size(); ++i) write(fmt::format("part{}.js", i), parts[i]);
    write("print.js", print_script());
    write("drag.js", drag_script());
    write("notification.js", notification_script());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST_P(PageScripts, BehaveInAPage) {
  const auto r = run_command(fmt::format("node '{}' '{}' {} 2>&1", VARNO_BRIDGE_HARNESS, dir_.string(), GetParam()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok");
}

INSTANTIATE_TEST_SUITE_P(Modes, PageScripts,
                         ::testing::Values("globals", "queue", "bodies", "fallback", "nofetch", "notification",
                                           "notificationUnsettled", "shell", "print", "reply", "hostile"));

TEST(PageScriptList, OrderAndRendering) {
  const auto transport = transport_script(kKey);
  const auto scripts = page_scripts(transport, "principal", "principal");
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[0], marker_script());
  EXPECT_EQ(scripts[1], transport);
  EXPECT_EQ(scripts[3], bridge_script());
  for (const auto& s : scripts) EXPECT_EQ(s.find("@@"), std::string::npos);
  // the key is written once, as a JSON string
  EXPECT_NE(transport.find(std::string("\"") + kKey + "\""), std::string::npos);

  EXPECT_FALSE(render("a @@X@@ b", {}));
  EXPECT_FALSE(render("a @@X", {{"X", "1"}}));
  EXPECT_EQ(render("a @@X@@ @@X@@", {{"X", "\"v\""}}).value(), "a \"v\" \"v\"");
  // a label that could end the string is rendered as data
  const auto meta = metadata_script("a\"); alert(1); (\"", "b</script>");
  EXPECT_NE(meta.find(R"("a\"); alert(1); (\"")"), std::string::npos);
}

}  // namespace
}  // namespace varno::bridge
