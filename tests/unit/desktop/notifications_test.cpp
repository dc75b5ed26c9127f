#include <gtest/gtest.h>

#include <thread>

#include "desktop/notifications.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/posix/system.hpp"
#include "shell/app.hpp"

namespace varno::desktop {
namespace {

using nlohmann::json;

struct Fixture {
  Fixture() {
    shell::Context ctx;
    ctx.config.product_name = "VARNO";
    app = std::make_unique<shell::App>(std::move(ctx), "k", std::vector<shell::Plugin>{notification_plugin("/*s*/", nullptr)},
                                       nullptr, platform::system_entropy(), platform::system_processes(),
                                       std::vector<std::string>{});
    EXPECT_TRUE(app->initialize([this]() -> Result<std::unique_ptr<platform::Platform>> {
      auto p = std::make_unique<platform::fake::FakePlatform>();
      fake = p.get();
      return p;
    }));
  }
  Result<json> call(const std::string& command, json args) {
    std::optional<Result<json>> got;
    app->plugin("notification")->commands.at(command)(*app, shell::CommandCall{command, std::move(args), "principal", "principal", nullptr},
                                                      [&](Result<json> r) { got = std::move(r); });
    return *got;
  }
  // Delivery happens on a worker: wait for it.
  void shown(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(fake->notifications_.mu);
        if (fake->notifications_.shown.size() >= n) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "not shown";
  }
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
  f.shown(1);
  ASSERT_TRUE(f.call("notify", {{"options", {{"body", "sin título"}, {"id", 8}, {"extra", {{"x", 1}}}}}}));
  f.shown(2);
  std::lock_guard lock(f.fake->notifications_.mu);
  const auto& shown = f.fake->notifications_.shown;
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
  for (const auto& r : rows) {
    auto got = f.call("notify", r.args);
    ASSERT_FALSE(got) << r.args.dump();
    EXPECT_EQ(got.error().text, r.error);
  }
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 1}}}}));
  f.shown(1);
  ASSERT_TRUE(f.call("notify", {{"options", {{"id", 2}}}}));
  f.shown(2);
  // The server's id is noted once it has answered; until then there is nothing to close.
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(f.call("remove_active", {{"notifications", json::array({{{"id", 2}}, {{"id", 99}}})}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(f.fake->notifications_.mu);
    if (!f.fake->notifications_.closed.empty()) break;
  }
  std::lock_guard lock(f.fake->notifications_.mu);
  EXPECT_EQ(f.fake->notifications_.closed, (std::vector<uint32_t>{101})) << "the server's id of page id 2";
}

}  // namespace
}  // namespace varno::desktop
