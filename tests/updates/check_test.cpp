// Checks against a real HTTPS endpoint on 127.0.0.1 (its certificate trusted
// through the test-only CA option) and through a real proxy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"
#include "updates/checker.hpp"
#include "updates/download.hpp"

namespace varno::updates {
namespace {

using namespace testing;
using nlohmann::json;

// The flat manifest shape, with one url and signature for all platforms. Tests that keep the
// default url only run a check and download nothing, so no server needs to answer there.
json single(const std::string& version, const std::string& url = "https://127.0.0.1/pkg.tar.gz") {
  return {{"version", version}, {"url", url}, {"signature", "SIG"}};
}

// The url and the signature both contain the platform key, so a test can tell which entry was
// picked: linux-x86_64 gives SIG-linux-x86_64.
json with_platforms(const std::string& version, const std::vector<std::string>& keys) {
  json platforms = json::object();
  for (const auto& k : keys) platforms[k] = {{"url", "https://127.0.0.1/" + k}, {"signature", "SIG-" + k}};
  return {{"version", version}, {"platforms", platforms}};
}

// Wraps a manifest as the scripted reply that a route expects.
json ok(const json& body) { return {{"status", 200}, {"json", body}}; }

// Fixture for checks against one local HTTPS server. Google Test builds a new fixture for each
// test, so settings changed in one test do not reach the next.
class Check : public ::testing::Test {
 protected:
  // A placeholder is enough here, because a check reports the manifest's signature without
  // verifying it; verification comes at the end of a download.
  Check() { settings.pubkey = "KEY"; }

  // Runs a whole check as the program would: build the checker, then ask the endpoints in order.
  // An error from building the checker is passed on in the same form as an error from the check,
  // so callers handle a single result.
  Result<std::optional<UpdateDescription>> check_endpoints(const std::vector<std::string>& endpoints,
                                                           const std::string& current = "1.0.0",
                                                           std::optional<std::string> target = std::nullopt) {
    CheckerEnvironment env;
    // The version text must be valid, since the parsed result is dereferenced directly.
    env.current_version = *Version::parse(current);
    env.executable = "/opt/varno/varno";
    env.target = std::move(target);
    env.http.ca_file = server.certificate().cert;
    // Every environment lookup answers nothing, so proxy variables set on the machine running the
    // tests cannot divert the requests.
    env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto c = make_checker(settings, endpoints, std::move(env));
    if (!c) return std::unexpected(c.error());
    return check(*c);
  }

  // The announced version of the update found, "" for none, or the error.
  std::string outcome(const json& manifest, const std::string& current) {
    // The reply is set again on each call, which lets a table of cases share one server and one
    // path.
    server.route("/m", {ok(manifest)});
    auto r = check_endpoints({server.url("/m")}, current);
    if (!r) return "error: " + r.error().text;
    // There are two layers: the outer result says whether the check worked, the inner optional
    // whether it found an update.
    return *r ? (*r)->version : "";
  }

  // Records the requests it receives, which is how the tests prove that an endpoint was or was not
  // asked.
  FakeEndpoint server;
  UpdaterSettings settings;
};

TEST_F(Check, NoContentEndsTheCheckAtOnce) {
  server.route("/a", {{{"status", 204}}});
  server.route("/b", {ok(single("2.0.0"))});
  auto r = check_endpoints({server.url("/a"), server.url("/b")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_FALSE(*r);
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/a"});
}

// A connection failure is only kept as the last error while further endpoints remain. It is
// returned if none of them answers, and dropped as soon as one gives a usable manifest.
TEST_F(Check, RefusedConnectionIsForgottenWhenALaterEndpointAnswers) {
  server.route("/b", {ok(single("2.0.0"))});
  const std::string refused = "https://127.0.0.1:" + std::to_string(refused_port()) + "/a";
  auto r = check_endpoints({refused, server.url("/b")});
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "2.0.0");

  // Alone, the connection error is the check's error.
  auto alone = check_endpoints({refused});
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().text.starts_with("error sending request for url (" + refused + ")")) << alone.error().text;
}

// Unlike 204, statuses such as 500 and 404 let the check move on to the next endpoint. When none
// is left, the result is one general message that mentions neither the status nor the body.
TEST_F(Check, OtherStatusesMeanNoValidRelease) {
  server.route("/a", {{{"status", 500}, {"body", "boom"}}});
  server.route("/b", {{{"status", 404}}});
  auto r = check_endpoints({server.url("/a"), server.url("/b")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kNoValidRelease);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"/a", "/b"}));
}

// Two kinds of bad reply are treated differently. JSON that lacks a needed field is remembered and
// the next endpoint is tried; a body that is not JSON ends the check with the parse error.
TEST_F(Check, InvalidManifestIsRememberedButNotJsonFailsAtOnce) {
  server.route("/bad", {ok({{"version", "2.0.0"}, {"signature", "S"}})});
  auto r = check_endpoints({server.url("/bad")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the `url` field was not set on the updater response");

  // A later endpoint still gets its chance after an invalid manifest.
  server.route("/good", {ok(single("2.0.0"))});
  auto later = check_endpoints({server.url("/bad"), server.url("/good")});
  ASSERT_TRUE(later && *later);

  server.route("/text", {{{"status", 200}, {"body", "<html>not json</html>"}}});
  auto text = check_endpoints({server.url("/text"), server.url("/good")});
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().text.find("parse error"), std::string::npos) << text.error().text;
  // Paths accumulate over the whole test, so /text being the last one shows that /good was not
  // asked after it.
  EXPECT_EQ(server.paths().back(), "/text");
}

// Without downgrades the announced version must be greater than the current one; with them any
// difference is enough. So 1.1.0 is offered over 1.2.0 only when downgrades are allowed, while an
// identical version is not offered either way. Build metadata counts, which makes 1.2.0+2 an
// update over 1.2.0+1. Leading v characters are dropped, and name can stand in for version.
TEST_F(Check, VersionDecisions) {
  struct Case {
    json manifest;
    std::string current;
    bool downgrades;
    std::string expected;
  } cases[] = {
      {single("v1.2.0"), "1.1.0", false, "1.2.0"},
      {single("vv1.2.0"), "1.1.0", false, "1.2.0"},
      {{{"name", "1.2.0"}, {"url", "https://h/p"}, {"signature", "S"}}, "1.1.0", false, "1.2.0"},
      {single("1.2.0"), "1.2.0", false, ""},
      {single("1.2.0+2"), "1.2.0+1", false, "1.2.0+2"},
      {single("1.2.0+1"), "1.2.0+2", false, ""},
      {single("1.3.0-beta.1"), "1.3.0", false, ""},
      {single("1.3.0"), "1.3.0-beta.1", false, "1.3.0"},
      {single("1.1.0"), "1.2.0", false, ""},
      {single("1.1.0"), "1.2.0", true, "1.1.0"},
      {single("1.2.0"), "1.2.0", true, ""},
      {single("1.2.0+x"), "1.2.0", true, "1.2.0+x"},
      {single("one"), "1.2.0", false, "error: unexpected character 'o' while parsing major version number"},
  };
  for (const auto& c : cases) {
    // Adds the manifest and the current version to any failure below, since all cases fail on the
    // same line.
    SCOPED_TRACE(c.manifest.dump() + " current " + c.current);
    // The fixture's settings last for the whole loop, so the flag is written for every case,
    // including those that need it off.
    settings.allow_downgrades = c.downgrades;
    EXPECT_EQ(outcome(c.manifest, c.current), c.expected);
  }
}

// With no configured target the lookup tries the key with the bundle type first, linux-x86_64-dir,
// then plain linux-x86_64. The reported target stays linux whichever key matched.
TEST_F(Check, PlatformKeys) {
  server.route("/both", {ok(with_platforms("2.0.0", {"linux-x86_64", "linux-x86_64-dir"}))});
  auto both = check_endpoints({server.url("/both")});
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->download_url, "https://127.0.0.1/linux-x86_64-dir");
  EXPECT_EQ((*both)->signature, "SIG-linux-x86_64-dir");
  EXPECT_EQ((*both)->target, "linux");

  // With the specific key absent, the lookup falls back to the plain one.
  server.route("/plain", {ok(with_platforms("2.0.0", {"linux-x86_64"}))});
  auto plain = check_endpoints({server.url("/plain")});
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->download_url, "https://127.0.0.1/linux-x86_64");

  // Neither entry fits this platform, so the error lists the keys in the order they were tried.
  server.route("/other", {ok(with_platforms("2.0.0", {"linux-aarch64", "darwin-x86_64-app"}))});
  auto other = check_endpoints({server.url("/other")});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text,
            "None of the fallback platforms `[\"linux-x86_64-dir\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");

  // A configured target is looked up exactly, with no fallback.
  auto configured = check_endpoints({server.url("/other")}, "1.0.0", "linux-aarch64");
  ASSERT_TRUE(configured && *configured);
  EXPECT_EQ((*configured)->download_url, "https://127.0.0.1/linux-aarch64");
  // This manifest holds linux-x86_64, which the automatic lookup would have accepted; a configured
  // target must match exactly, so it is an error here.
  auto missing = check_endpoints({server.url("/plain")}, "1.0.0", "linux-x86_64-dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "the platform `linux-x86_64-dir` was not found in the response `platforms` object");

  // The single-platform shape serves every platform.
  server.route("/single", {ok(single("2.0.0", "https://127.0.0.1/any"))});
  auto any = check_endpoints({server.url("/single")}, "1.0.0", "whatever");
  ASSERT_TRUE(any && *any);
  EXPECT_EQ((*any)->download_url, "https://127.0.0.1/any");
}

// The placeholders are filled in both the path and the query. The plus sign in 1.0.0+abc is sent
// as %2B, because servers commonly read a bare plus in a query as a space.
TEST_F(Check, RequestCarriesTemplateValuesAndHeaders) {
  // The route is registered without the query, though the recorded path includes it. A 204 reply
  // is enough, as only the request matters here.
  server.route("/u/1.0.0%2Babc/linux", {{{"status", 204}}});
  auto r = check_endpoints({server.url("/u/{{current_version}}/{{target}}?a={{arch}}&b={{bundle_type}}")}, "1.0.0+abc");
  ASSERT_TRUE(r) << r.error().text;
  const auto requests = server.requests();
  // Asserted before indexing, so that a check that sent nothing fails here instead of reading past
  // the end.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/u/1.0.0%2Babc/linux?a=x86_64&b=dir");
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], user_agent());
  EXPECT_TRUE(user_agent().starts_with("varno-updater/"));
}

// The description has to carry everything the later download needs, since the checker is gone once
// the helper returns. That is why the settings and the HTTP options are compared along with the
// manifest's own fields.
TEST_F(Check, DescriptionCarriesTheManifest) {
  json m = single("2.0.0");
  m["notes"] = "Novedades";
  m["pub_date"] = "2024-05-01T10:00:00+02:00";
  server.route("/m", {ok(m)});
  settings.require_signed_version = true;
  auto r = check_endpoints({server.url("/m")});
  ASSERT_TRUE(r && *r);
  const auto& d = **r;
  EXPECT_EQ(d.current_version, "1.0.0");
  EXPECT_EQ(d.notes, "Novedades");
  ASSERT_TRUE(d.date);
  EXPECT_EQ(d.date->text, "2024-05-01T10:00:00+02:00");
  // The manifest is kept whole, so fields that have no member of their own are still available to
  // callers.
  EXPECT_EQ(d.raw_json, m);
  // The bundle path is the folder of the executable: /opt/varno/varno gives /opt/varno.
  EXPECT_EQ(d.bundle_path, "/opt/varno");
  EXPECT_TRUE(d.settings.require_signed_version);
  EXPECT_EQ(d.http.ca_file, server.certificate().cert);

  // A space instead of T, and no seconds or offset. A bad date fails the whole check even though
  // the version and url are usable.
  m["pub_date"] = "2024-05-01 10:00";
  server.route("/m", {ok(m)});
  auto bad = check_endpoints({server.url("/m")});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("invalid value for `pub_date`: ")) << bad.error().text;
}

// Like the fixture's helper, but the extra certificate is optional: without one, only the system's
// trust store can vouch for the server.
Result<std::optional<UpdateDescription>> check_once(const UpdaterSettings& s, const std::string& url,
                                                     std::optional<std::filesystem::path> ca) {
  CheckerEnvironment env;
  env.current_version = *Version::parse("1.0.0");
  env.executable = "/opt/varno/varno";
  env.http.ca_file = std::move(ca);
  env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto c = make_checker(s, std::vector<std::string>{url}, std::move(env));
  if (!c) return std::unexpected(c.error());
  return check(*c);
}

// Each half makes one thing wrong with the certificate, first its issuer and then its name. The
// request must fail, and then succeed once the single matching flag is set.
TEST(CheckTls, SystemTrustUnlessTheDangerousFlagsSayOtherwise) {
  UpdaterSettings s;
  s.pubkey = "KEY";
  {
    FakeEndpoint server;
    server.route("/m", {ok(single("2.0.0"))});
    // The test's self-signed certificate is in no system store.
    auto untrusted = check_once(s, server.url("/m"), std::nullopt);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().text.starts_with("error sending request")) << untrusted.error().text;
    s.dangerous_accept_invalid_certs = true;
    auto accepted = check_once(s, server.url("/m"), std::nullopt);
    EXPECT_TRUE(accepted && *accepted) << (accepted ? "" : accepted.error().text);
  }
  {
    // A trusted certificate for another name.
    s.dangerous_accept_invalid_certs = false;
    FakeEndpoint server(true, "DNS:other.example");
    server.route("/m", {ok(single("2.0.0"))});
    auto wrong_name = check_once(s, server.url("/m"), server.certificate().cert);
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().text.starts_with("error sending request")) << wrong_name.error().text;
    s.dangerous_accept_invalid_hostnames = true;
    auto accepted = check_once(s, server.url("/m"), server.certificate().cert);
    EXPECT_TRUE(accepted && *accepted) << (accepted ? "" : accepted.error().text);
  }
}

// Fixture for checks that go through a real proxy process, which logs the requests it handles. The
// proxy is chosen through environment variables or through a lookup standing in for the system's
// settings.
class CheckProxy : public ::testing::Test {
 protected:
  CheckProxy() : proxy("fake_proxy.py", {"--log", (dir / "proxy.jsonl").string()}) {
    settings.pubkey = "KEY";
    // Some tests use a plain HTTP endpoint to see how such requests are proxied, so insecure
    // transport has to be allowed.
    settings.dangerous_insecure_transport_protocol = true;
  }

  // The variables are process-wide; a failed assertion must not leave them set.
  void TearDown() override {
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) ::unsetenv(name);
  }

  // The log is read again from the start on every call and grows during a test, so callers compare
  // its size with an earlier count.
  std::vector<json> proxy_log() {
    std::vector<json> out;
    std::istringstream in(read_file(dir / "proxy.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  // Differs from the other helpers in leaving the environment lookup at its default, so that
  // variables set by the test take effect. The system lookup is empty unless a test supplies one.
  Result<std::optional<UpdateDescription>> run(const std::string& url, const FakeEndpoint& server,
                                               SystemProxyLookup system_proxy = nullptr) {
    CheckerEnvironment env;
    env.current_version = *Version::parse("1.0.0");
    env.executable = "/opt/varno/varno";
    env.http.ca_file = server.certificate().cert;
    env.http.system_proxy = std::move(system_proxy);
    // The real environment: the variables are what is under test.
    auto c = make_checker(settings, std::vector<std::string>{url}, std::move(env));
    if (!c) return std::unexpected(c.error());
    return check(*c);
  }

  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy.port()); }

  // Declared before the proxy because members are built in declaration order, and the proxy's log
  // path is inside this folder. Destruction runs the other way, so the folder outlives the proxy.
  TempDir dir;
  Server proxy;
  UpdaterSettings settings;
};

// HTTPS goes through a proxy as a tunnel: the proxy sees a CONNECT with host and port, not the
// path.
TEST_F(CheckProxy, HttpsThroughHttpsProxyUnlessNoProxy) {
  FakeEndpoint server;
  server.route("/m", {ok(single("2.0.0"))});
  ::setenv("HTTPS_PROXY", proxy_url().c_str(), 1);
  auto r = run(server.url("/m"), server);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text);
  auto log = proxy_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "CONNECT");
  EXPECT_EQ(log[0]["target"], "127.0.0.1:" + std::to_string(server.port()));

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  auto direct = run(server.url("/m"), server);
  ASSERT_TRUE(direct && *direct);
  // The count is still one, so the second check reached the server without the proxy.
  EXPECT_EQ(proxy_log().size(), 1u);
}

// Plain HTTP needs no tunnel, so the proxy receives an ordinary GET with the full URL as its
// target.
TEST_F(CheckProxy, UpperCaseHttpProxyIsHonoured) {
  FakeEndpoint server(false);
  server.route("/m", {ok(single("2.0.0"))});
  ::setenv("HTTP_PROXY", proxy_url().c_str(), 1);
  auto r = run(server.url("/m"), server);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text);
  auto log = proxy_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], server.url("/m"));
}

TEST_F(CheckProxy, AllProxyServesAnyScheme) {
  FakeEndpoint server(false);
  server.route("/m", {ok(single("2.0.0"))});
  ::setenv("ALL_PROXY", proxy_url().c_str(), 1);
  auto r = run(server.url("/m"), server);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().text);
  EXPECT_EQ(proxy_log().size(), 1u);
}

// Walks through the order in which a proxy is chosen: a matching variable first, then the system's
// answer, with NO_PROXY overriding that answer. Each case runs a check and then a download, to
// show that both follow the same choice.
TEST_F(CheckProxy, TheSystemsProxyServesCheckAndDownloadWhenNoVariableApplies) {
  FakeEndpoint server;
  const MinisignKey key = make_minisign_key(dir.path(), "k");
  write_file(dir / "pkg.tar.gz", "package bytes");
  server.route("/pkg.tar.gz", {{{"body_file", (dir / "pkg.tar.gz").string()}}});
  json m = single("2.0.0", server.url("/pkg.tar.gz"));
  // A real signature is needed here, unlike in the check-only tests, because the download verifies
  // the package. The version in the signed comment must match the announced one.
  m["signature"] = minisign_sign(key, dir / "pkg.tar.gz", "version:2.0.0");
  server.route("/m", {ok(m)});
  settings.pubkey = key.pubkey;

  struct Case {
    const char* what;
    const char* variable;  // set for this case, or none
    std::string value;
    std::optional<std::string> system_answer;
    bool through_proxy, system_asked;
  } cases[] = {
      {"the system names a proxy", nullptr, "", proxy_url(), true, true},
      {"the system says direct", nullptr, "", std::nullopt, false, true},
      // The variable names the real proxy; the system's answer would fail.
      {"a variable wins", "HTTPS_PROXY", proxy_url(), "http://127.0.0.1:1", true, false},
      {"NO_PROXY still exempts the host", "NO_PROXY", "127.0.0.1", proxy_url(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.variable) ::setenv(c.variable, c.value.c_str(), 1);
    // The lookup below holds a reference to this list and is called again by the download, through
    // the description. Declaring the list before that result keeps it alive for as long as the
    // lookup.
    std::vector<std::string> asked;
    // The log still holds the requests of earlier cases, so only the growth from here is counted.
    const size_t logged = proxy_log().size();
    auto found = run(server.url("/m"), server, [&](const std::string& url) {
      asked.push_back(url);
      return c.system_answer;
    });
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().text);
    auto bytes = download(**found, nullptr, nullptr);
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "package bytes");

    // Two entries mean one connection for the check and one for the download.
    EXPECT_EQ(proxy_log().size() - logged, c.through_proxy ? 2u : 0u);
    // The system is asked once per URL, the manifest first and then the package, even when
    // NO_PROXY exempts the host. It is not asked at all when a proxy variable applies.
    if (c.system_asked) {
      EXPECT_EQ(asked, (std::vector<std::string>{server.url("/m"), server.url("/pkg.tar.gz")}));
    } else {
      EXPECT_TRUE(asked.empty());
    }
    // Cleared so the next case starts without it; if an assertion leaves the loop early, TearDown
    // does this instead.
    if (c.variable) ::unsetenv(c.variable);
  }

  // An answer that is no proxy fails the request rather than going direct.
  auto bad = run(server.url("/m"), server, [](const std::string&) { return std::optional<std::string>("gopher://x"); });
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("is not a usable proxy: gopher://x"), std::string::npos) << bad.error().text;
}

}  // namespace
}  // namespace varno::updates
