/*
 * Checks how request addresses turn into answers: first over the embedded files, then over small
 * tables made on the spot to reach the fallbacks and failures. Synchronous tests call answer(),
 * usually through get(), which supplies shell_policy() and a new entropy source, so nonces start
 * over at every get() call. A test that must see the source advance, or fail, calls answer()
 * itself. The last test takes the asynchronous path, where make_scheme_handler() and serve() pass
 * the work to a Spawner and reply through a Responder.
 */
#include "content/scheme.hpp"

#include <gtest/gtest.h>
#include <varno/settings.hpp>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "content/csp.hpp"
#include "content/hashes.hpp"
#include "support.hpp"

namespace varno::content {
namespace {

using testing::CountingEntropy;
using testing::FailingEntropy;
using testing::make_table;

// Taken from the setting, so the configured policy and the expected header below follow a change
// of host together.
std::string service_origin() { return std::string("https://") + settings::service_host; }

// The policy the shell configures for the app scheme.
SchemePolicy shell_policy() {
  // The adjacent literals join before the + applies, so the origin ends up at the very end, as the
  // connect-src value.
  return SchemePolicy{
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; connect-src " + service_origin(),
      true, true};
}

// Gives the first header whose name matches exactly, letter case included. An absent header is
// nullopt, which a test can tell apart from one that is present but empty.
std::optional<std::string> header(const platform::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Answers one request with a fresh nonce counter. A failed answer is recorded against the URL and
// replaced by an empty response, so the caller's own comparisons still run instead of reading a
// value that is not there.
platform::SchemeResponse get(const AssetTable& assets, std::string_view url,
                             const SchemePolicy& policy = shell_policy()) {
  CountingEntropy entropy;
  auto r = answer(assets, policy, entropy, url);
  EXPECT_TRUE(r.has_value()) << url;
  return r ? *r : platform::SchemeResponse{};
}

// One row of the address table. The key does double duty: it finds the expected body, and its
// ending decides whether a policy header is expected.
struct Case {
  std::string url;
  std::string key;   // the embedded file that must be served
  std::string type;  // its Content-Type
};

// Holds no state of its own; it exists to carry the Case parameter.
class EmbeddedScheme : public ::testing::TestWithParam<Case> {};

// Every request address lands on one of the five files; HTML answers alone carry
// the policy, and headers come in a fixed order.
TEST_P(EmbeddedScheme, ServesTheExpectedFile) {
  const auto& c = GetParam();
  const auto assets = embedded_assets();
  const auto r = get(*assets, c.url);

  EXPECT_EQ(r.status, 200);
  // Compared with the table's own contents rather than a copied text, so editing a page does not
  // break this test.
  EXPECT_EQ(r.body, assets->find(c.key).value());
  // Decided by the key of the file served, not by the type sent: /nada.svg goes out as
  // image/svg+xml, yet its body is /index.html, so it must still carry the policy and have three
  // headers.
  const bool html = c.key.ends_with(".html");
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(r.headers.size(), html ? 3u : 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "varno://localhost"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Content-Type", c.type}));
  if (html) {
    EXPECT_EQ(r.headers[2].first, "Content-Security-Policy");
  }
}

// The rows cover the address steps: query and fragment are cut off (in "#a?b" the question mark
// belongs to the fragment), one extra leading or trailing slash is tolerated, and escapes are
// decoded, so arranque%2Ejs finds /arranque.js. "../arranque.css" is not resolved to the
// stylesheet; it misses and gets the boot screen like any unknown name.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EmbeddedScheme,
    ::testing::Values(
        Case{"varno://localhost/", "/index.html", "text/html"},
        Case{"varno://localhost", "/index.html", "text/html"},
        Case{"varno://localhost/index.html", "/index.html", "text/html"},
        Case{"varno://localhost/index.html?x=1&y=2#arriba", "/index.html", "text/html"},
        Case{"varno://localhost/index.html#a?b", "/index.html", "text/html"},
        Case{"varno://localhost/index", "/index.html", "text/html"},
        Case{"varno://localhost/arranque.js", "/arranque.js", "text/javascript"},
        Case{"varno://localhost/arranque%2Ejs", "/arranque.js", "text/javascript"},
        Case{"varno://localhost/arranque%2ejs", "/arranque.js", "text/javascript"},
        Case{"varno://localhost/arranque.js/", "/arranque.js", "text/javascript"},
        Case{"varno://localhost/arranque.js?v=3", "/arranque.js", "text/javascript"},
        Case{"varno://localhost//arranque.js", "/arranque.js", "text/javascript"},
        Case{"varno://localhost/arranque.css", "/arranque.css", "text/css"},
        Case{"varno://localhost/aguila-blanca.png", "/aguila-blanca.png", "image/png"},
        Case{"varno://localhost/aguila-negra.png#x", "/aguila-negra.png", "image/png"},
        // Missing files fall back to the boot screen, typed by its content...
        Case{"varno://localhost/nada", "/index.html", "text/html"},
        Case{"varno://localhost/nada.css", "/index.html", "text/html"},
        Case{"varno://localhost/nada.png", "/index.html", "text/html"},
        Case{"varno://localhost/%FF%FE", "/index.html", "text/html"},
        Case{"varno://localhost/../arranque.css", "/index.html", "text/html"},
        // ...except under an .svg name, where the detector is not asked.
        Case{"varno://localhost/nada.svg", "/index.html", "image/svg+xml"},
        // Another origin asks for nothing in particular.
        Case{"https://ejemplo.org/arranque.js", "/index.html", "text/html"},
        Case{"", "/index.html", "text/html"}));

TEST(EmbeddedAssets, HoldTheFiveFilesWithTheServiceHostFilledIn) {
  const auto assets = embedded_assets();
  // The vectors are compared element by element, so this fixes the sorted order of the keys as
  // well as the set of files.
  EXPECT_EQ(assets->keys(), (std::vector<std::string>{"/aguila-blanca.png", "/aguila-negra.png",
                                                      "/arranque.css", "/arranque.js", "/index.html"}));
  const std::string js = assets->find("/arranque.js").value();
  EXPECT_NE(js.find(fmt::format("\"https://{}/app/\"", settings::service_host)), std::string::npos);
  // A marker left unfilled in the script would still show this prefix.
  EXPECT_EQ(js.find("@VARNO_"), std::string::npos);
  // The status text must use the single character U+2026; the check after it refuses the three-dot
  // spelling.
  EXPECT_NE(js.find("Conectando con VARNO\u2026"), std::string::npos);
  EXPECT_EQ(js.find("VARNO..."), std::string::npos);
}

// The boot screen is admitted by 'self' and its script's digest, and nothing else
// of the configured policy changes.
TEST(EmbeddedAssets, BootScreenPolicyAddsOnlyTheScriptHash) {
  const auto assets = embedded_assets();
  const auto page = get(*assets, "varno://localhost/index.html");
  const auto script = get(*assets, "varno://localhost/arranque.js");
  const std::string hash = sha256_source(script.body);

  // The digest is recomputed from the body as served. A digest of any other bytes, even ones
  // differing by a line ending, would not match the script the browser receives.
  EXPECT_EQ(assets->script_hashes(), std::vector<std::string>{hash});
  // The whole header is compared, so a change to any other directive fails too. The digest must
  // stand after 'self' within script-src.
  EXPECT_EQ(header(page, "Content-Security-Policy"),
            fmt::format("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                        "script-src 'self' {}; connect-src {}",
                        hash, service_origin()));
  EXPECT_EQ(page.body, assets->find("/index.html").value());
}

TEST(EmbeddedAssets, NoPolicyConfiguredMeansNoPolicyHeader) {
  // The table still holds a script digest, but with no policy to add it to, an HTML page gets just
  // the two common headers.
  const auto r = get(*embedded_assets(), "varno://localhost/", SchemePolicy{std::nullopt, true, true});
  EXPECT_EQ(r.headers.size(), 2u);
  EXPECT_FALSE(header(r, "Content-Security-Policy"));
}

TEST(Scheme, MissingFileIsAnErrorAnswerNamingThePath) {
  // Without an index.html even the last fallback finds nothing, which is what leads to the error
  // answer.
  const auto assets = make_table({{"/a.txt", "texto"}});
  struct Row {
    std::string url, body;
  } rows[] = {
      {"varno://localhost/nada", "asset not found: nada"},
      {"varno://localhost/", "asset not found: index.html"},
      {"varno://localhost/caf%C3%A9%FF/", "asset not found: caf\u00e9\uFFFD"},
      {"varno://localhost/a%20b?q", "asset not found: a b"},
  };
  // In the third row the closing slash is dropped, %C3%A9 decodes to é, and the lone %FF becomes
  // U+FFFD. The empty path is reported as index.html, and the query does not appear in the
  // message.
  for (const auto& row : rows) {
    const auto r = get(assets, row.url);
    EXPECT_EQ(r.status, 500) << row.url;
    EXPECT_EQ(r.body, row.body);
    // The order is the reverse of a successful answer's: here Content-Type comes first.
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "varno://localhost"}}));
  }
}

TEST(Scheme, LookupTriesNameThenHtmlThenFolderIndexThenRoot) {
  const auto assets = make_table({{"/index.html", "<p>raiz</p>"},
                                  {"/guia.html", "<p>guia</p>"},
                                  {"/guia", "guia sin extension"},
                                  {"/docs/index.html", "<p>docs</p>"}});
  // Both /guia and /guia.html exist, so this shows that the exact name wins over the one with
  // .html added.
  EXPECT_EQ(get(assets, "varno://localhost/guia").body, "guia sin extension");
  EXPECT_EQ(get(assets, "varno://localhost/guia.html").body, "<p>guia</p>");
  // The slash is dropped, then /docs and /docs.html both miss, and /docs/index.html is the first
  // key that exists.
  EXPECT_EQ(get(assets, "varno://localhost/docs/").body, "<p>docs</p>");
  EXPECT_EQ(get(assets, "varno://localhost/otra").body, "<p>raiz</p>");
  // Only a key ending in .html is a document: the extensionless file gets no policy.
  EXPECT_FALSE(header(get(assets, "varno://localhost/guia"), "Content-Security-Policy"));
  EXPECT_TRUE(header(get(assets, "varno://localhost/docs"), "Content-Security-Policy"));
}

TEST(Scheme, DamagedEntryCountsAsMissing) {
  const std::string good = testing::brotli("console.log('bien');");
  // Three kinds of damage: not a stream at all, a stream that ends early, and a complete stream
  // with extra bytes behind it. The last would decode to the right text if the leftover were
  // ignored.
  const std::string damaged[] = {
      "esto no es brotli",
      good.substr(0, good.size() / 2),  // cut short
      good + "xyz",                     // bytes after the stream's end
  };
  for (const auto& bad : damaged) {
    // Built directly because make_table() compresses what it is given, which would turn the
    // damaged bytes into a sound entry.
    AssetTable assets({{"/index.html", testing::brotli("<p>raiz</p>")}, {"/x.js", bad}}, {}, {});
    EXPECT_FALSE(assets.find("/x.js"));
    // The damaged script is passed over like a missing one, so the lookup goes on to the root page
    // and the status stays 200.
    const auto r = get(assets, "varno://localhost/x.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>raiz</p>");
  }
}

TEST(Scheme, HtmlBytesAreServedAsValidUtf8) {
  // The first C3 is followed by a space instead of a continuation byte, and FF cannot occur in
  // UTF-8, so each becomes one U+FFFD. The valid pair C3 A9 is left as é.
  const auto assets = make_table({{"/index.html", "<p>mal \xC3 \xFF bien \xC3\xA9</p>"}});
  EXPECT_EQ(get(assets, "varno://localhost/").body, "<p>mal \uFFFD \uFFFD bien \u00e9</p>");
}

TEST(Scheme, NoncesAreFreshInEveryAnswer) {
  const auto assets = make_table(
      {{"/index.html", fmt::format("<script nonce=\"{}\">uno()</script>", kScriptNonceMarker)}});
  // One source serves both answers, so its count goes from 1 to 2. Going through get() would
  // restart it and give nonce 1 twice.
  CountingEntropy entropy;
  const auto first = answer(assets, shell_policy(), entropy, "varno://localhost/").value();
  const auto second = answer(assets, shell_policy(), entropy, "varno://localhost/").value();
  EXPECT_EQ(first.body, "<script nonce=\"1\">uno()</script>");
  EXPECT_EQ(second.body, "<script nonce=\"2\">uno()</script>");
  // The header must name the same nonce as the body, or the browser would refuse the inline
  // script.
  EXPECT_NE(header(first, "Content-Security-Policy")->find("script-src 'self' 'nonce-1'"), std::string::npos);
}

TEST(Scheme, EntropyFailureIsAnErrorValue) {
  // The marker makes the page need a nonce, so the failing source is really asked.
  const auto assets = make_table({{"/index.html", fmt::format("<style nonce=\"{}\"></style>", kStyleNonceMarker)}});
  FailingEntropy entropy;
  const auto r = answer(assets, shell_policy(), entropy, "varno://localhost/");
  // The failure comes back as a value, and the source's own text must survive in it. The ASSERT
  // guards the call to error(), which needs a failed result.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("getentropy: no entropy"), std::string::npos);
}

// Requests run as worker tasks and are answered exactly once, there.
TEST(Serve, AnswersOnTheWorkerAndReportsFatalErrorsAfterAnswering) {
  CountingEntropy counting;
  FailingEntropy failing;
  const auto plain = std::make_shared<const AppScheme>(embedded_assets(), shell_policy(), counting);
  // This page is nothing but a nonce marker and its source fails, so a request to this scheme ends
  // in a fatal error, while the plain one succeeds.
  const auto marked = std::make_shared<const AppScheme>(
      std::make_shared<const AssetTable>(make_table({{"/index.html", std::string(kScriptNonceMarker)}})),
      shell_policy(), failing);

  const auto caller = std::this_thread::get_id();
  std::vector<std::thread> workers;
  // Gives each task a thread of its own, which lets the thread id recorded below show where the
  // answer was made.
  const Spawner spawn = [&](std::function<void()> task) { workers.emplace_back(std::move(task)); };

  // Atomic because both workers count their answers at the same time. The responses and the thread
  // id have one writer each and are read after the join, so they need no lock.
  std::atomic<int> answers = 0, fatals = 0;
  std::optional<platform::SchemeResponse> got, got_fatal;
  std::thread::id answered_on;

  auto handler = make_scheme_handler(plain, spawn, [&](const Error&) { ++fatals; });
  platform::SchemeRequest request;
  request.url = "varno://localhost/arranque.js";
  handler(std::move(request), platform::Responder::calling([&](platform::SchemeResponse r) {
            ++answers;
            answered_on = std::this_thread::get_id();
            got = std::move(r);
          }));
  serve(marked, "varno://localhost/", spawn,
        platform::Responder::calling([&](platform::SchemeResponse r) {
          ++answers;
          // The count is shared with the handler above, but that request succeeds and reports
          // nothing. It is therefore still 0 unless this request's own report came too early.
          EXPECT_EQ(fatals.load(), 0) << "answered before the fatal report";
          got_fatal = std::move(r);
        }),
        [&](const Error& e) {
          ++fatals;
          EXPECT_NE(e.text.find("no entropy"), std::string::npos);
        });
  // Must come before the checks: the tasks write to this function's locals, and joining makes
  // those writes visible here.
  for (auto& t : workers) t.join();

  EXPECT_EQ(answers, 2);
  EXPECT_EQ(fatals, 1);
  EXPECT_NE(answered_on, caller);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, embedded_assets()->find("/arranque.js").value());
  // The requester still gets an answer when the scheme fails: the error becomes a 500.
  EXPECT_EQ(got_fatal->status, 500);
}

}  // namespace
}  // namespace varno::content
