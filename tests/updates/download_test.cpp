// Downloads from a local HTTPS server, ending with the signature check.
#include <gtest/gtest.h>

#include "support.hpp"
#include "updates/download.hpp"
#include "updates/signature.hpp"

namespace varno::updates {
namespace {

using namespace testing;

// Fixture with a signed package and a description filled in by hand, so the downloads run without
// a check before them.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    key = make_minisign_key(dir.path(), "k");
    // Repeatable, uneven content: the first bytes are 0, then 7919 % 251 = 138, then 15838 % 251 =
    // 25. The size makes the transfer arrive in several chunks, which the progress test relies on.
    for (uint64_t i = 0; i < 300000; ++i) package += static_cast<char>((i * 7919) % 251);
    write_file(dir / "pkg.tar.gz", package);
    update.version = "2.0.0";
    // Signing reads the file, so the package must be written first.
    update.signature = minisign_sign(key, dir / "pkg.tar.gz", "version:2.0.0");
    update.settings.pubkey = key.pubkey;
    update.http.ca_file = server.certificate().cert;
    update.download_url = server.url("/pkg.tar.gz");
  }

  // Records what the two callbacks report during one download.
  struct Seen {
    std::vector<size_t> chunks;
    std::vector<std::optional<uint64_t>> totals;
    int finished = 0;
  };

  Result<Bytes> fetch(Seen& seen) {
    return download(
        update,
        [&](size_t chunk, std::optional<uint64_t> total) {
          // No chunk may be reported after the end was announced. A record whose download has
          // finished therefore cannot be used for another transfer.
          EXPECT_EQ(seen.finished, 0);
          seen.chunks.push_back(chunk);
          seen.totals.push_back(total);
        },
        [&] { ++seen.finished; });
  }

  TempDir dir;
  FakeEndpoint server;
  MinisignKey key;
  std::string package;
  UpdateDescription update;
};

TEST_F(Download, WithAndWithoutContentLength) {
  // Without a Content-Length the total is unknown and must be reported as empty, not as zero; the
  // package and the chunk sizes are the same either way.
  for (const bool length : {true, false}) {
    SCOPED_TRACE(length ? "Content-Length" : "no Content-Length");
    server.route("/pkg.tar.gz", {{{"body_file", (dir / "pkg.tar.gz").string()}, {"no_length", !length}}});
    Seen seen;
    auto bytes = fetch(seen);
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package);
    EXPECT_EQ(seen.finished, 1);
    size_t sum = 0;
    for (size_t c : seen.chunks) sum += c;
    // Each callback reports the size of its own chunk, not a running total, so the sizes add up to
    // the package.
    EXPECT_EQ(sum, package.size());
    EXPECT_GT(seen.chunks.size(), 1u);
    for (const auto& t : seen.totals) EXPECT_EQ(t, length ? std::optional<uint64_t>(package.size()) : std::nullopt);
  }
  const auto req = server.requests().back();
  EXPECT_EQ(req["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(req["headers"]["user-agent"], user_agent());
}

// An error status ends the download before the finish callback, and the body gone does not appear
// in the message.
TEST_F(Download, StatusErrorInBackquotes) {
  server.route("/pkg.tar.gz", {{{"status", 404}, {"body", "gone"}}});
  Seen seen;
  auto r = fetch(seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(seen.finished, 0);
  server.route("/pkg.tar.gz", {{{"status", 503}}});
  EXPECT_EQ(fetch(seen).error().text, "`Download request failed with status: 503 Service Unavailable`");
}

TEST_F(Download, EndsWithTheSignatureCheck) {
  // One added byte is enough to invalidate the signature.
  write_file(dir / "tampered", package + "!");
  server.route("/pkg.tar.gz", {{{"body_file", (dir / "tampered").string()}}});
  Seen seen;
  auto r = fetch(seen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kVerificationFailed);
  EXPECT_EQ(seen.finished, 1);  // finished receiving, then refused

  // The announced version is part of what is checked.
  server.route("/pkg.tar.gz", {{{"body_file", (dir / "pkg.tar.gz").string()}}});
  // The package and its signature are intact now; only the announced version differs from the
  // signed 2.0.0.
  update.version = "2.0.1";
  // A new record is needed, as the first already counts one finish and the chunk callback expects
  // zero.
  Seen again;
  EXPECT_TRUE(fetch(again).error().text.starts_with("The update was signed for version 2.0.0 but"));
}

TEST_F(Download, SendFailureIsTheClientsError) {
  // Nothing accepts connections on this port, so the failure comes before there is any status to
  // report.
  update.download_url = "https://127.0.0.1:" + std::to_string(refused_port()) + "/pkg.tar.gz";
  Seen seen;
  auto r = fetch(seen);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("error sending request")) << r.error().text;
}

}  // namespace
}  // namespace varno::updates
