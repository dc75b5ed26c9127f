#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/posix/system.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/builder.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/invoke_key.hpp"
#include "app/config.hpp"
#include "base/semver.hpp"
#include "app/startup.hpp"

using namespace varno;
using namespace varno::shell;

namespace {

struct FixedEntropy : platform::Entropy {
  bool broken = false;
  unsigned char next = 0;
  Result<> fill(std::span<std::byte> out) override {
    if (broken) return fail("getentropy: Function not implemented");
    for (auto& b : out) b = std::byte{next++};
    return {};
  }
};

}  // namespace

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  // The reference pair of the Z85 definition.
  const std::array<unsigned char, 8> raw{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(std::as_bytes(std::span(raw))), "HelloWorld");
}

TEST(InvokeKey, IsTwentyCharactersOfTheAlphabetAndFreshEachLaunch) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  auto a = make_invoke_key(platform::system_entropy());
  auto b = make_invoke_key(platform::system_entropy());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 20u);
  EXPECT_EQ(a->find_first_not_of(alphabet), std::string::npos);
  EXPECT_NE(*a, *b);

  FixedEntropy broken;
  broken.broken = true;
  auto builder = Builder::create(broken, platform::system_processes(), {});
  ASSERT_FALSE(builder);
  EXPECT_NE(builder.error().text.find("getentropy"), std::string::npos);
}

TEST(ContextThread, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  auto ctx = create_on_context_thread<Context>([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    Context c;
    c.config = app::make_config();
    return c;
  });
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024u * 1024u);
  EXPECT_EQ(ctx->config.product_name, "VARNO");
}

TEST(Config, TheProgramsPagesReachTheConfiguredServiceAndNothingElse) {
  auto g = app::make_generated_context();
  ASSERT_TRUE(g) << g.error().text;
  const Config& c = g->config;
  const std::string origin = "https://" + c.service_host;
  // What the About dialog shows is a version the update check can compare.
  EXPECT_TRUE(Version::parse(c.version_text)) << c.version_text;

  // The boot screen's probe may go to the service, and only there.
  ASSERT_TRUE(g->scheme_policy.content_security_policy);
  const std::string& csp = *g->scheme_policy.content_security_policy;
  EXPECT_TRUE(csp.ends_with("connect-src " + origin)) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  EXPECT_EQ(csp.substr(csp.find("script-src")).find("unsafe-inline"), std::string::npos) << csp;

  // The configured service's pages and the boot screen may notify from the
  // main window; another site, or the service in the clear, may not.
  struct Row {
    std::string url;
    bool local;
    const char* window;
    bool allowed;
  } rows[] = {
      {origin + "/app/", false, "principal", true},
      {"varno://localhost/index.html", true, "principal", true},
      {origin + "/app/", false, "otra", false},
      {"http://" + c.service_host + "/app/", false, "principal", false},
      {"https://example.org/", false, "principal", false},
  };
  for (const auto& r : rows) {
    auto parts = bridge::url_parts(r.url);
    ASSERT_TRUE(parts) << r.url;
    const auto grants = bridge::resolve(g->permissions, "plugin:notification|notify", r.window, r.window,
                                        bridge::Origin{r.local, *parts});
    EXPECT_EQ(grants.has_value(), r.allowed) << r.url << " in " << r.window;
  }
}

TEST(Builder, RegistersTheSixFeaturesInOrderAndTheUpdaterOnlyWithAKey) {
  FixedEntropy e;
  auto names = [&](std::string key) {
    auto b = Builder::create(e, platform::system_processes(), {"varno"});
    app::register_features(*b, key, std::make_shared<updates::UpdateSlot>());
    std::vector<std::string> out;
    for (const auto& p : b->features()) out.push_back(p.name);
    return out;
  };
  const std::vector<std::string> five{"single-instance", "window-state", "opener", "notification",
                                      "process"};
  // The shell's own `webview` follows the six.
  auto without = five;
  without.push_back("webview");
  EXPECT_EQ(names(""), without);
  EXPECT_EQ(names(" \t\n"), without);
  auto six = five;
  six.push_back("updater");
  six.push_back("webview");
  EXPECT_EQ(names("  UldRMTIzNDU2Nzg5  "), six);
}

TEST(Builder, InitializesFeaturesInOrderBeforeThePlatformAndStopsAtTheFirstFailure) {
  FixedEntropy e;
  std::vector<std::string> seen;
  auto make = [&](bool second_fails) {
    seen.clear();
    auto b = Builder::create(e, platform::system_processes(), {"varno"});
    for (const char* n : {"first", "second", "third"}) {
      Feature p;
      p.name = n;
      p.init = [&seen, n, second_fails](App&) -> Result<> {
        seen.emplace_back(n);
        if (second_fails && std::string(n) == "second") return fail("no socket");
        return {};
      };
      b->feature(std::move(p));
    }
    return std::move(*b).build(Context{app::make_config()}, [&]() -> Result<std::unique_ptr<platform::Platform>> {
      seen.emplace_back("platform");
      return std::make_unique<platform::fake::FakePlatform>();
    });
  };
  ASSERT_TRUE(make(false));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third", "platform"}));

  auto failed = make(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(failed.error().text, "feature initialization failed: second: no socket");
}

TEST(Builder, RefusesTwoFeaturesOfOneName) {
  FixedEntropy e;
  auto b = Builder::create(e, platform::system_processes(), {});
  b->feature(Feature{.name = "opener"}).feature(Feature{.name = "opener"});
  auto app = std::move(*b).build(Context{app::make_config()},
                                 [] { return Result<std::unique_ptr<platform::Platform>>(
                                          std::make_unique<platform::fake::FakePlatform>()); });
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "feature `opener` is registered more than once");
}


TEST(FatalReportDeathTest, NamesTheThreadItRunsOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal("VARNO no pudo arrancar: x"), "fatal error in thread 'main' at .*\nVARNO no pudo arrancar: x");
  EXPECT_DEATH(
      {
        std::thread t([] {
          pthread_setname_np(pthread_self(), "varno-update");
          fatal("boom");
        });
        t.join();
      },
      "fatal error in thread 'varno-update' at ");
}
