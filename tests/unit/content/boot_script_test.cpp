// The boot screen script as the scheme serves it, run under node in a stand-in
// page; the end-to-end bed covers the page in the real web view. Without node
// these fail rather than skip: a run that cannot try the script has not passed.
#include <gtest/gtest.h>

#include "support/node.hpp"
#include <sys/wait.h>
#include <unistd.h>
#include <varno/settings.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "content/scheme.hpp"
#include "support.hpp"

namespace varno::content {
namespace {

namespace fs = std::filesystem;

using varno::testing::run_command;

// Takes the script from answer(), as a page request would get it, and saves it to a temporary
// directory where node can load it. The tests then choose a harness mode and judge the exit status
// and the printed text.
class BootScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running.
    if (!varno::testing::node_installed()) GTEST_FAIL() << varno::testing::kNodeMissing;
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / fmt::format("varno-boot-{}", ::getpid());
    fs::create_directories(dir_);
    testing::CountingEntropy entropy;
    const auto served = answer(*embedded_assets(), {}, entropy, "varno://localhost/arranque.js");
    ASSERT_TRUE(served && served->status == 200);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // node opens it.
    std::ofstream(dir_ / "arranque.js", std::ios::binary) << served->body;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Error output is merged into the result, so a script exception appears in the failure message.
  // The argument sits in single quotes and must not contain one.
  varno::testing::CommandOutcome harness(const std::string& mode, const std::string& arg) {
    return run_command(fmt::format("node '{}' '{}' {} '{}' 2>&1", VARNO_BOOT_HARNESS,
                           (dir_ / "arranque.js").string(), mode, arg));
  }
  fs::path dir_;
};

TEST_F(BootScript, EnglishOnlyForEnFollowedByANonWordCharacter) {
  // The list becomes a JSON array, with nullptr as null; want below pairs with it by index.
  const nlohmann::json tags = {"en-US", "EN", "en", "En-gb", "es-ES", "fr", "", nullptr, "eng", "en_US", "es-en"};
  const std::vector<std::string> want = {"en", "en", "en", "en", "es", "es", "es", "es", "es", "es", "es"};
  std::ofstream(dir_ / "tags.json") << tags.dump();

  const auto r = harness("language", (dir_ / "tags.json").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // Parsing without exceptions gives a discarded value on bad input, which the array check then
  // reports with the raw output.
  const auto got = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(got.is_array() && got.size() == want.size()) << r.out;
  for (size_t i = 0; i < want.size(); ++i) {
    const bool en = want[i] == "en";
    EXPECT_EQ(got[i]["lang"], want[i]) << tags[i];
    EXPECT_EQ(got[i]["retry"], en ? "Try again" : "Reintentar") << tags[i];
    EXPECT_EQ(got[i]["status"], en ? "Connecting to VARNO\u2026" : "Conectando con VARNO\u2026") << tags[i];
  }
}

TEST_F(BootScript, ProbesOnceAtATimeAndHandsOverOnAnyResponse) {
  const auto r = harness("probe", fmt::format("https://{}/app/", settings::service_host));
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the exact text passes, so a stray warning from node fails the test too.
  EXPECT_EQ(r.out, "ok");
}

TEST_F(BootScript, ProbesAgainByItselfAndPausesAfterFailedHandOvers) {
  const auto r = harness("backoff", fmt::format("https://{}/app/", settings::service_host));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ok");
}

}  // namespace
}  // namespace varno::content
