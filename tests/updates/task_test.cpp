// The update task's steps against a local service: find, download, verify,
// park; then what the exit sequence does with the parked update.
#include <gtest/gtest.h>

#include "support.hpp"
#include "updates/check_process.hpp"
#include "updates/task.hpp"

namespace varno::updates {
namespace {

using namespace testing;
using nlohmann::json;

constexpr const char* kEndpointPath = "/descargas/escritorio/latest.json";

// Each test starts with an old bundle, a 2.0.0 package served at /pkg.tar.gz and inputs that fit
// both. No manifest is served yet, so a test has to call announce before find_update can find
// anything.
class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_minisign_key(temp.path(), "publisher");
    other = make_minisign_key(temp.path(), "someone-else");
    fs::create_directories(temp / "src" / "varno-2.0.0");
    write_file(temp / "src" / "varno-2.0.0" / "varno", "new program");
    write_file(temp / "src" / "varno-2.0.0" / "varno-swap", "new helper");
    run({"tar", "-czf", (temp / "pkg.tar.gz").string(), "-C", (temp / "src").string(), "varno-2.0.0"});
    fs::create_directories(bundle);
    write_file(bundle / "varno", "old program");
    write_file(bundle / "varno-swap", "helper");

    inputs.feature_settings = json{{"updater", {{"pubkey", "ignored: the registered key wins"}}}}.dump();
    // The settings above name another key, and this one has blanks around it: a signature passes
    // only if this key is taken, and trimmed first, since base64_decode refuses a newline.
    inputs.pubkey = "  " + key.pubkey + "\n";
    inputs.endpoint = server.url(kEndpointPath);
    inputs.current_version = "1.0.0";
    inputs.executable = bundle / "varno";
    // The server's certificate is self-signed, so the client accepts it only when told to trust it
    // here.
    inputs.http.ca_file = server.certificate().cert;
    server.route("/pkg.tar.gz", {{{"body_file", (temp / "pkg.tar.gz").string()}}});
  }

  // Replaces the manifest. The signature is passed in as it stands, so a test can announce one
  // version with a signature made for another.
  void announce(const std::string& version, const std::string& signature,
                const std::string& platform = "linux-x86_64-dir") {
    json m{{"version", version},
           {"pub_date", "2026-01-01T00:00:00Z"},
           {"platforms", {{platform, {{"url", server.url("/pkg.tar.gz")}, {"signature", signature}}}}}};
    server.route(kEndpointPath, {{{"json", m}}});
  }

  // The version goes into the trusted comment, while the signed bytes are the same package
  // whatever the version; a signature can thus fit the package and still name the wrong version.
  std::string signature(const MinisignKey& k, const std::string& version) {
    return minisign_sign(k, temp / "pkg.tar.gz", "timestamp:1\tfile:pkg.tar.gz\tversion:" + version);
  }

  TempDir temp;
  FakeEndpoint server;
  MinisignKey key, other;
  // Initialised from temp, so it has to stay declared after it.
  fs::path bundle = temp / "apps" / "VARNO";
  UpdateTaskInputs inputs;
};

TEST_F(UpdateTask, ParksAVerifiedPackageThatInstallsAtExit) {
  announce("2.0.0", signature(key, "2.0.0"));
  auto parked = find_update(inputs);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->description().version, "2.0.0");
  EXPECT_EQ(parked->description().bundle_path, bundle);
  EXPECT_EQ(std::string(parked->package().begin(), parked->package().end()), read_file(temp / "pkg.tar.gz"));
  // The manifest is asked for once, then the package once; a second download would show as an
  // extra path.
  EXPECT_EQ(server.paths(), (std::vector<std::string>{kEndpointPath, "/pkg.tar.gz"}));
  EXPECT_EQ(read_file(bundle / "varno"), "old program");  // nothing installed while running

  // The exit sequence: verify again, then install.
  ASSERT_TRUE(parked->verify());
  auto installed = parked->install(true);
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
}

TEST_F(UpdateTask, TheSystemProxyLookupIsAskedForTheEndpointAndThePackage) {
  announce("2.0.0", signature(key, "2.0.0"));
  std::vector<std::string> asked;
  inputs.system_proxy = [&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    return std::nullopt;  // direct
  };
  ASSERT_TRUE(find_update(inputs));
  // The lookup gets whole URLs, once each, in the order of the requests.
  EXPECT_EQ(asked, (std::vector<std::string>{inputs.endpoint, server.url("/pkg.tar.gz")}));
}

TEST_F(UpdateTask, NothingIsParkedWhenNoVerifiedUpdateApplies) {
  // The rows share one fixture and nothing is reset between them: once the package answers 404 it
  // stays so, and a row that needs the package belongs above that one.
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"no content", [&] { server.route(kEndpointPath, {{{"status", 204}}}); }},
      {"same version", [&] { announce("1.0.0", signature(key, "1.0.0")); }},
      {"older version", [&] { announce("0.9.0", signature(key, "0.9.0")); }},
      {"other platform only", [&] { announce("2.0.0", signature(key, "2.0.0"), "linux-aarch64"); }},
      {"another key", [&] { announce("2.0.0", signature(other, "2.0.0")); }},
      {"signed for another version", [&] { announce("2.0.1", signature(key, "2.0.0")); }},
      {"package gone", [&] {
         announce("2.0.0", signature(key, "2.0.0"));
         server.route("/pkg.tar.gz", {{{"status", 404}}});
       }},
      {"endpoint down", [&] { inputs.endpoint = "https://127.0.0.1:" + std::to_string(refused_port()) + "/x"; }},
      {"blank key", [&] {
         announce("2.0.0", signature(key, "2.0.0"));
         inputs.pubkey = " ";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // The result is empty whatever the cause, so a row shows only that nothing was parked, not
    // why.
    EXPECT_FALSE(find_update(inputs));
  }
  EXPECT_EQ(read_file(bundle / "varno"), "old program");
}

TEST_F(UpdateTask, ParkedPackageIsVerifiedAgainBeforeInstalling) {
  announce("2.0.0", signature(key, "2.0.0"));
  auto parked = find_update(inputs);
  ASSERT_TRUE(parked);
  // What the exit sequence holds is checked again: a changed byte is refused.
  auto bytes = parked->package();
  bytes[bytes.size() / 2] ^= 0x01;
  // The description, and with it the signature, is the original one; a single flipped bit in the
  // middle of the package is the only difference.
  ParkedUpdate tampered(parked->description(), bytes, InstallEnvironment{});
  EXPECT_EQ(tampered.verify().error().text, "The signature verification failed");
}

TEST_F(UpdateTask, AReportedPackageReadBackInstallsWithTheProgramsOwnKeyOnly) {
  announce("2.0.0", signature(key, "2.0.0"));
  auto parked = find_update(inputs);
  ASSERT_TRUE(parked);
  // The report carries the description as text beside the package bytes; the key comes from the
  // inputs given when it is read back.
  const CheckReport report{describe(parked->description()), parked->package()};

  auto back = read_description(report.description, inputs);
  ASSERT_TRUE(back) << back.error().text;
  const auto& d = parked->description();
  EXPECT_EQ(std::tie(back->current_version, back->version, back->download_url, back->signature, back->target,
                     back->raw_json, back->bundle_path, back->notes),
            std::tie(d.current_version, d.version, d.download_url, d.signature, d.target, d.raw_json,
                     d.bundle_path, d.notes));
  ASSERT_TRUE(back->date);
  EXPECT_EQ(back->date->text, "2026-01-01T00:00:00Z");

  // The key the package is checked with at quit is the program's.
  UpdateTaskInputs elsewhere = inputs;
  elsewhere.pubkey = other.pubkey;
  CheckReport copy = report;
  // Restoring with the wrong key still succeeds: the signature is checked only in verify, which
  // therefore has to come before install.
  auto wrong = restore_update(copy, elsewhere);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->verify());

  copy = report;
  auto restored = restore_update(copy, inputs);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(restored->verify());
  auto installed = restored->install(true);
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_file(bundle / "varno"), "new program");

  // Valid JSON, but version is a number and the other fields are absent; intact package bytes do
  // not make up for that.
  CheckReport garbled{"{\"version\":2}", report.package};
  EXPECT_FALSE(restore_update(garbled, inputs));
}

// Exchanges that fail as on a file system without them; moves work.
class NoExchange final : public FileOps {
 public:
  int rename(const fs::path& from, const fs::path& to) override { return system_file_ops().rename(from, to); }
  int exchange(const fs::path&, const fs::path&) override { return EINVAL; }
};

TEST_F(UpdateTask, OnATerminationSignalWhatNeedsMoreThanTheExchangeStaysParked) {
  announce("2.0.0", signature(key, "2.0.0"));
  auto found = find_update(inputs);
  ASSERT_TRUE(found);
  NoExchange files;
  InstallEnvironment env;
  // The environment holds a bare pointer, so files has to outlive the slot; declared earlier, it
  // is destroyed later.
  env.files = &files;
  UpdateSlot slot;
  ASSERT_TRUE(slot.store(std::make_unique<ParkedUpdate>(found->description(), found->package(), env)));

  // false allows only the exchange, which fails here with EINVAL; the update stays in the slot
  // rather than being lost.
  EXPECT_FALSE(slot.install_parked(false));
  EXPECT_EQ(read_file(bundle / "varno"), "old program");

  // Still parked: a later step that may use the fallback installs it, once.
  EXPECT_TRUE(slot.install_parked(true));
  EXPECT_EQ(read_file(bundle / "varno"), "new program");
  EXPECT_FALSE(slot.install_parked(true)) << "emptied";
}

TEST(UpdateTaskStart, OnlyWithAKeyAndNeverForAStoreInstall) {
  // Text that is not blank is enough to start the task, even "RWQ...", which is no complete key; a
  // store install outweighs the key.
  EXPECT_TRUE(should_start_update_task("RWQ...", false));
  EXPECT_TRUE(should_start_update_task("  key\n", false));
  EXPECT_FALSE(should_start_update_task("", false));
  EXPECT_FALSE(should_start_update_task(" \t\r\n", false));
  EXPECT_FALSE(should_start_update_task("key", true));
  EXPECT_EQ(update_endpoint("varno.test"), "https://varno.test/descargas/escritorio/latest.json");
}

}  // namespace
}  // namespace varno::updates
