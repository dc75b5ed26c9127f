/*
 * Covers the shell from the key made at launch up to the program's composed list of features. The
 * key and thread tests use the real system, while the builder tests swap in predictable entropy
 * and a fake platform to record the order of start-up steps. The argument tests send right, wrong,
 * null and absent values through one reader and then through a typed command. The configuration
 * tests check the program's own generated context, its page policy and its permission table.
 */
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
#include "shell/feature.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/invoke_key.hpp"
#include "app/config.hpp"
#include "base/semver.hpp"
#include "app/startup.hpp"
#include "bridge/host.hpp"

using namespace varno;
using namespace varno::shell;

namespace {

// Entropy whose bytes count up from 0 and carry on across calls: two fills of 3 bytes give 0, 1, 2
// and then 3, 4, 5, wrapping to 0 after 255. With `broken` set, a fill returns the error before it
// writes to `out`.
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
  // At 5 characters for every 4 bytes, 20 characters are the Z85 form of 16 bytes.
  EXPECT_EQ(a->size(), 20u);
  EXPECT_EQ(a->find_first_not_of(alphabet), std::string::npos);
  EXPECT_NE(*a, *b);

  FixedEntropy broken;
  broken.broken = true;
  // Creating a builder already needs entropy, so the failure shows up here, before a feature or
  // platform is registered, and its text still carries the system call's name.
  auto builder = Builder::create(broken, platform::system_processes(), {});
  ASSERT_FALSE(builder);
  EXPECT_NE(builder.error().text.find("getentropy"), std::string::npos);
}

TEST(ContextThread, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  pthread_t caller = pthread_self();
  bool other_thread = false;
  // The callback writes `stack` and `other_thread` through references to this frame, so reading
  // them afterwards relies on the call returning only once the callback has finished.
  auto ctx = create_on_context_thread<Context>([&] {
    pthread_attr_t attr;
    // pthread_getattr_np reports on the thread it is given, so it has to run inside the callback
    // to measure the new thread's stack.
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
  // Matching the end of the policy makes the service the only source of this connect-src; a
  // further source or a directive after it fails the test.
  EXPECT_TRUE(csp.ends_with("connect-src " + origin)) << csp;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
  // The search runs from script-src to the end, so a directive that stands before it may use
  // unsafe-inline. Without any script-src, `find` gives npos and `substr` throws, which also fails
  // the test.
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

TEST(Composition, ListsTheSixFeaturesInOrderAndTheUpdaterOnlyWithAKey) {
  auto generated = app::make_generated_context();
  ASSERT_TRUE(generated) << generated.error().text;
  // The context is moved out of `generated`, which must not be read after this; the feature lists
  // below share this one const instance.
  const auto shared = std::make_shared<const app::GeneratedContext>(std::move(*generated));
  auto names = [&](std::string key) {
    const auto features = app::features("clave", {key, std::make_shared<updates::UpdateSlot>(), shared});
    // Every command the table grants is one of theirs.
    EXPECT_TRUE(bridge::check_grants(shared->permissions, features));
    std::vector<std::string> out;
    for (const auto& p : features) out.push_back(p.name);
    return out;
  };
  const std::vector<std::string> five{"single-instance", "window-state", "opener", "notification",
                                      "process"};
  // The shell's own and what the main window decides follow the six.
  const std::vector<std::string> after{"webview", "app-scheme", "bridge", "navigation", "downloads", "boot-screen"};
  auto without = five;
  without.insert(without.end(), after.begin(), after.end());
  EXPECT_EQ(names(""), without);
  EXPECT_EQ(names(" \t\n"), without);
  auto six = five;
  six.push_back("updater");
  six.insert(six.end(), after.begin(), after.end());
  // Blanks around a key don't turn the updater off, though a key of nothing but blanks does. The
  // updater goes between `process` and `webview`, not at the end of the list.
  EXPECT_EQ(names("  UldRMTIzNDU2Nzg5  "), six);
}

TEST(Builder, InitializesFeaturesInOrderBeforeThePlatformAndStopsAtTheFirstFailure) {
  FixedEntropy e;
  std::vector<std::string> seen;
  // Each run starts with an empty record and a new builder. Features note their names on
  // initialization and the factory notes `platform`, so `seen` gives the order of both kinds of
  // step.
  auto make = [&](bool second_fails) {
    seen.clear();
    auto b = Builder::create(e, platform::system_processes(), {"varno"});
    for (const char* n : {"first", "second", "third"}) {
      Feature p;
      p.name = n;
      // `n` and `second_fails` are captured by value because `init` runs inside `build`, after the
      // loop variable is gone; `seen` outlives the builder and can be a reference.
      p.init = [&seen, n, second_fails](App&) -> Result<> {
        seen.emplace_back(n);
        if (second_fails && std::string(n) == "second") return fail("no socket");
        return {};
      };
      b->feature(std::move(p));
    }
    // The platform is passed as a factory and not as an object, which lets `build` put off
    // creating it until the features have started.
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
  // Registering returns the builder for chaining and reports no error, so a repeated name is
  // refused only at `build`.
  b->feature(Feature{.name = "opener"}).feature(Feature{.name = "opener"});
  auto app = std::move(*b).build(Context{app::make_config()},
                                 [] { return Result<std::unique_ptr<platform::Platform>>(
                                          std::make_unique<platform::fake::FakePlatform>()); });
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "feature `opener` is registered more than once");
}


TEST(Arguments, OneReaderGivesEveryCommandTheSameTexts) {
  using nlohmann::json;
  // What each read of `key` in `args` gives: the value's dump, or the error.
  auto read = [](const json& args, auto value, std::string_view key, bool required) -> std::string {
    using T = decltype(value);
    const ArgumentReader r("cmd", args);
    if (required) {
      auto v = r.required<T>(key);
      if (!v) return v.error().text;
      if constexpr (std::is_same_v<T, JsonObject> || std::is_same_v<T, JsonArray>) return v->value.dump();
      else return json(*v).dump();
    }
    // An optional read has two layers: the outer result fails on a value of the wrong type, and
    // the inner optional is empty when the member is absent or null.
    auto v = r.optional<T>(key);
    if (!v) return v.error().text;
    if (!*v) return "none";
    if constexpr (std::is_same_v<T, JsonObject> || std::is_same_v<T, JsonArray>) return (*v)->value.dump();
    else return json(**v).dump();
  };
  // `big` is 2^32, one above the largest uint32_t (4294967295), so it overflows both integer
  // types. In the JSON library's brace form, a list of pairs that start with a string becomes an
  // object, while a list such as {1, 2} becomes an array.
  const json args = {{"s", "hola"}, {"i", -3}, {"big", 4294967296LL}, {"u", 7}, {"f", 1.5}, {"n", nullptr},
                     {"o", {{"a", 1}}}, {"l", {1, 2}}, {"b", true}};
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {read(args, std::string(), "s", true), "\"hola\""},
      {read(args, std::string(), "i", true), "invalid args `i` for command `cmd`: expected a string"},
      {read(args, std::string(), "nada", true), "command cmd missing required key nada"},
      // A null member is given (and wrong) where required, absent where optional.
      {read(args, std::string(), "n", true), "invalid args `n` for command `cmd`: expected a string"},
      {read(args, std::string(), "n", false), "none"},
      {read(args, std::string(), "nada", false), "none"},
      {read(args, std::string(), "i", false), "invalid args `i` for command `cmd`: expected a string"},
      {read(args, int32_t(), "i", true), "-3"},
      {read(args, int32_t(), "big", true), "invalid args `big` for command `cmd`: expected a 32-bit integer"},
      {read(args, int32_t(), "f", true), "invalid args `f` for command `cmd`: expected a 32-bit integer"},
      {read(args, uint32_t(), "u", true), "7"},
      {read(args, uint32_t(), "i", true), "invalid args `i` for command `cmd`: expected a 32-bit unsigned integer"},
      {read(args, uint32_t(), "big", false), "invalid args `big` for command `cmd`: expected a 32-bit unsigned integer"},
      {read(args, bool(), "b", true), "true"},
      {read(args, JsonObject(), "o", true), R"({"a":1})"},
      {read(args, JsonObject(), "l", true), "invalid args `l` for command `cmd`: expected an object"},
      {read(args, JsonArray(), "l", true), "[1,2]"},
      {read(args, JsonArray(), "o", false), "invalid args `o` for command `cmd`: expected an array"},
      // Arguments that are no object have no members.
      {read(json::array({1}), std::string(), "s", true), "command cmd missing required key s"},
      {read(json("x"), std::string(), "s", false), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Members of an object member speak for the same command.
  const auto options = ArgumentReader("notify", args).required<JsonObject>("o");
  ASSERT_TRUE(options);
  // `inside` moves the reader to the member's own object but keeps the command name. `a` holds 1
  // there, so the error names the inner key `a` and not `o`.
  const auto title = ArgumentReader("notify", args).inside(*options).required<std::string>("a");
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error().text, "invalid args `a` for command `notify`: expected a string");

  // A typed command runs only with its arguments read.
  FixedEntropy e;
  App app(Context{}, "k", {}, nullptr, e, platform::system_processes(), {});
  std::vector<std::string> ran;
  // The first function reads the arguments and the second handles the call. When the read fails,
  // the handler is skipped and the read's error goes to the reply.
  const auto exit = command<int32_t>(
      "exit", [](const ArgumentReader& r) { return r.required<int32_t>("code"); },
      [&ran](App&, const CommandCall&, int32_t code, CommandReply reply) {
        ran.push_back(std::to_string(code));
        reply(json(nullptr));
      });
  // Three calls leave four entries: the first gives the handler's `4` and then `ok`, while the
  // string "4" and the empty object add just their error.
  for (const json& call_args : {json{{"code", 4}}, json{{"code", "4"}}, json::object()}) {
    std::string answer;
    exit.run(app, CommandCall{"exit", call_args, "principal", "principal"},
             [&answer](Result<json> r) { answer = r ? "ok" : r.error().text; });
    // `answer` is taken right after `run`, so the reply has to arrive before `run` returns.
    ran.push_back(answer);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"4", "ok", "invalid args `code` for command `exit`: expected a 32-bit integer",
                                           "command exit missing required key code"}));
}

TEST(FatalReportDeathTest, NamesTheThreadItRunsOn) {
  // This style runs the test binary again for each death test instead of going on from a bare
  // fork, which matters where the dying code starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(fatal("VARNO no pudo arrancar: x"), "fatal error in thread 'main' at .*\nVARNO no pudo arrancar: x");
  EXPECT_DEATH(
      {
        std::thread t([] {
          // The thread names itself before it fails, since the report must show whichever thread
          // calls `fatal`. Linux allows 15 characters here; this name has 12.
          pthread_setname_np(pthread_self(), "varno-update");
          fatal("boom");
        });
        t.join();
      },
      "fatal error in thread 'varno-update' at ");
}
