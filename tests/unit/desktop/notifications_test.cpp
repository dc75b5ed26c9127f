/*
 * Drives the notification feature through a real shell::App on a fake platform, with no desktop
 * server or extra thread. A command answers at once, but its delivery waits in a manual executor
 * until the test runs it. What the page hears comes back as scripts evaluated in the fake webview,
 * which become readable once the fake loop is pumped. A test therefore issues commands, runs the
 * queued work, and then inspects the fake's shown and closed lists or the reports.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/notifications.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/posix/system.hpp"
#include "shell/app.hpp"
#include "support/manual_executor.hpp"

namespace varno::desktop {
namespace {

using nlohmann::json;

// Owns the app under test and the executor that holds its deliveries. Pass true for a window when
// the test reads reports, because reports() looks up window 0 and at() throws if there is none.
struct Fixture {
  explicit Fixture(bool with_window = false) {
    shell::Context ctx;
    ctx.config.product_name = "VARNO";
    app = std::make_unique<shell::App>(std::move(ctx), "k",
                                       std::vector<shell::Feature>{notification_feature("/*s*/", nullptr, "__avisos__")},
                                       nullptr, platform::system_entropy(), platform::system_processes(),
                                       std::vector<std::string>{}, work.factory());
    EXPECT_TRUE(app->initialize([this]() -> Result<std::unique_ptr<platform::Platform>> {
      auto p = std::make_unique<platform::fake::FakePlatform>();
      // The raw pointer is taken before ownership passes to the app, so that tests can still reach
      // the fake's state.
      fake = p.get();
      return p;
    }));
    if (!with_window) return;
    EXPECT_TRUE(app->create_window({.label = "principal", .url = "https://varno.test/app/", .title = "VARNO"}));
    // No run loop is started here, so the Ready event is handed to the feature directly.
    app->feature("notification")->on_event(*app, platform::RunEvent{.kind = platform::RunEventKind::Ready});
  }
  // What the page was told, in order: "id event" for each report.
  std::vector<std::string> reports() {
    // The list of evaluated scripts is never cleared here, so each call returns every report since
    // the start, not just the new ones.
    fake->loop_.pump();
    std::vector<std::string> out;
    for (const auto& js : fake->windows.at(0)->webview_.evaluated) {
      const auto open = js.find("})(window[");
      // Searches backwards from the window lookup for the nearest call of f, whose arguments are
      // the id and the event.
      const auto args = js.rfind("f(", open);
      if (js.find("__avisos__") == std::string::npos || args == std::string::npos) continue;
      // For f(7,"click"); this cuts out 7,"click", then turns the first comma into a space and
      // drops the quotes, leaving 7 click.
      std::string call = js.substr(args + 2, js.find(");", args) - args - 2);  // 7,"click"
      call.replace(call.find(','), 1, " ");
      std::erase(call, '"');
      out.push_back(call);
    }
    return out;
  }
  Result<json> call(const std::string& command, json args) {
    std::optional<Result<json>> got;
    // The command has to answer before it returns: the callback writes to a local, which is
    // dereferenced right after. An unknown command name makes at() throw.
    app->feature("notification")->commands.at(command)(*app, shell::CommandCall{command, std::move(args), "principal", "principal", nullptr},
                                                      [&](Result<json> r) { got = std::move(r); });
    return *got;
  }
  // Deliveries wait in here until the test runs them.
  testing::ManualExecutor work;
  // Declared after work and so destroyed before it, while the executor behind its factory still
  // exists.
  std::unique_ptr<shell::App> app;
  platform::fake::FakePlatform* fake = nullptr;
};

TEST(NotificationPlugin, ShowsWhatThePageAsksWithTheProductNameForAMissingTitle) {
  Fixture f;
  EXPECT_EQ(f.call("request_permission", json::object()).value(), "granted");
  EXPECT_EQ(f.call("is_permission_granted", json::object()).value(), true);
  ASSERT_TRUE(f.call("register_action_types",
                     {{"types", {{{"id", "chat"}, {"actions", {{{"id", "abrir"}, {"title", "Abrir"}}}}}}}}));
  ASSERT_TRUE(f.call("notify", {{"options", {{"title", "Hola"}, {"body", "Mundo"}, {"sound", "message"}, {"id", 7},
                                              {"actionTypeId", "chat"}}}}));
  // With neither a title nor an actionTypeId, the summary falls back to the configured product
  // name and there are no buttons.
  ASSERT_TRUE(f.call("notify", {{"options", {{"body", "sin título"}, {"id", 8}, {"extra", {{"x", 1}}}}}}));
  EXPECT_TRUE(f.fake->notifications_.shown.empty()) << "never on the caller's thread";
  f.work.run_all();
  const auto& shown = f.fake->notifications_.shown;
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "Hola");
  EXPECT_EQ(shown[0].body, "Mundo");
  EXPECT_EQ(shown[0].sound, std::optional<std::string>("message"));
  ASSERT_EQ(shown[0].actions.size(), 1u);
  EXPECT_EQ(shown[0].actions[0].label, "Abrir");
  EXPECT_EQ(shown[1].summary, "VARNO");
  EXPECT_TRUE(shown[1].actions.empty());
}

TEST(NotificationPlugin, ArgumentErrorsAndRemovalOfTheRightNotifications) {
  Fixture f;
  struct Row {
    json args;
    std::string error;
  } rows[] = {
      {json::object(), "command notify missing required key options"},
      {{{"options", "texto"}}, "invalid args `options` for command `notify`: expected an object"},
      {{{"options", {{"title", 3}}}}, "invalid args `title` for command `notify`: expected a string"},
      {{{"options", {{"id", 1.5}}}}, "invalid args `id` for command `notify`: expected a 32-bit integer"},
      {{{"options", {{"id", 4294967296LL}}}}, "invalid args `id` for command `notify`: expected a 32-bit integer"},
  };
  // Bad arguments are refused in the command's own answer, before any work runs. 4294967296 is
  // 2^32, one more than 32 bits can hold.
  for (const auto& r : rows) {
    auto got = f.call("notify", r.args);
    ASSERT_FALSE(got) << r.args.dump();
    EXPECT_EQ(got.error().text, r.error);
  }
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 1}}}}));
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 2}}}}));
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 3}}}}));
  ASSERT_TRUE(f.work.run_one()) << "one delivery takes them in turn";
  ASSERT_EQ(f.fake->notifications_.shown.size(), 3u);
  // One still waiting is never shown; a shown one is closed at the server,
  // under the server's id, off the caller's thread; an unknown id is no one's.
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 4}}}}));
  ASSERT_TRUE(f.call("remove_active", {{"notifications", json::array({{{"id", 2}}, {{"id", 4}}, {{"id", 99}}})}}));
  EXPECT_TRUE(f.fake->notifications_.closed.empty());
  f.work.run_all();
  EXPECT_EQ(f.fake->notifications_.shown.size(), 3u);
  EXPECT_EQ(f.fake->notifications_.closed, (std::vector<uint32_t>{101})) << "the server's id of page id 2";
  // Asked again, a notification already being closed is not closed twice.
  ASSERT_TRUE(f.call("remove_active", {{"notifications", json::array({2})}}));
  // This time the id was passed as a bare number instead of an object; both forms are accepted.
  f.work.run_all();
  EXPECT_EQ(f.fake->notifications_.closed, (std::vector<uint32_t>{101}));
}

TEST(NotificationPlugin, ABurstIsBoundedWithCappedTextsAndThePageHearsWhatBecameOfEach) {
  Fixture f(true);
  auto& server = f.fake->notifications_;
  // Longer than both caps checked below, 256 bytes for the summary and 4096 for the body.
  const std::string long_text(10000, 'x');
  ::testing::internal::CaptureStderr();
  for (int i = 1; i <= 100; ++i)
    ASSERT_TRUE(f.call("notify", {{"options", {{"title", "t" + std::to_string(i) + long_text}, {"body", long_text}}},
                                  {"id", i}}));
  // The same id again while it waits: one notification, the newer text.
  ASSERT_TRUE(f.call("notify", {{"options", {{"title", "t100 again"}}}, {"id", 100}}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Nothing has been delivered yet (a server that takes its time): two
  // deliveries wait, and the oldest beyond the bound were dropped.
  EXPECT_EQ(f.work.pending(), 2u);
  // Only 32 may wait, so ids 1 to 68 have already been reported as dropped, before any delivery
  // ran.
  EXPECT_EQ(f.reports().size(), 100u - 32u);
  f.work.run_all();
  // Each object hears once: shown, or an error for one that was dropped.
  const auto told = f.reports();
  // 68 errors and 32 shows; sending id 100 twice adds no extra report.
  ASSERT_EQ(told.size(), 100u);
  const auto& shown = server.shown;
  ASSERT_EQ(shown.size(), 32u) << "the waiting ones, the newest";
  // The newest 32 of 100 start at 100 - 32 + 1 = 69.
  EXPECT_EQ(shown.front().summary.substr(0, 3), "t69");
  EXPECT_EQ(shown.back().summary, "t100 again") << "replaced where it waited";
  for (const auto& n : shown) {
    EXPECT_LE(n.summary.size(), 256u);
    EXPECT_LE(n.body.size(), 4096u);
  }
  // One warning covers all 68 drops.
  EXPECT_EQ(said, "VARNO: too many notifications at once; the oldest waiting ones are not shown\n");
  EXPECT_EQ(static_cast<size_t>(std::ranges::count_if(told, [](const std::string& r) { return r.ends_with(" show"); })),
            shown.size());
  EXPECT_TRUE(std::ranges::find(told, "100 show") != told.end());

  // A click: the window comes forward, the page hears it; the server's report
  // of the closing is the last thing, and a later click is no longer ours.
  const uint32_t last = server.next_id - 1;
  auto& window = *f.fake->windows.at(0);
  window.minimized = true;
  server.click(last);
  f.fake->loop_.pump();
  EXPECT_FALSE(window.minimized);
  server.server_closed(last);
  server.server_closed(4242);  // another program's
  // Minimized again, so that a click wrongly acted on would show by restoring the window.
  window.minimized = true;
  server.click(last);
  f.fake->loop_.pump();
  EXPECT_TRUE(window.minimized);
  // Skips the 100 reports already checked. Neither the foreign id 4242 nor the click after closing
  // may add one.
  const auto after = f.reports();
  EXPECT_EQ(std::vector<std::string>(after.begin() + 100, after.end()),
            (std::vector<std::string>{"100 click", "100 close"}));
}

}  // namespace
}  // namespace varno::desktop
