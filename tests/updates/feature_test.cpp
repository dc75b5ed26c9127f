// The `updater` feature as the shell registers it.
#include <gtest/gtest.h>

#include "platform/posix/system.hpp"
#include "shell/app.hpp"
#include "updates/task.hpp"

namespace varno::updates {
namespace {

// Fills in only the product name and the raw settings text; the rest of the context keeps its
// defaults.
shell::Context context_with(std::string plugin_settings) {
  shell::Context ctx;
  ctx.config.product_name = "VARNO";
  ctx.config.plugin_settings_text = std::move(plugin_settings);
  return ctx;
}

// The plugin exposes no commands and no script to pages, so its init hook is where it acts. The
// hook reads the settings text from the app it is given, which lets one plugin be tried against a
// good and a bad configuration.
TEST(UpdaterFeature, OffersNothingToPagesAndChecksItsSettingsAtBuild) {
  auto slot = std::make_shared<UpdateSlot>();
  const auto plugin = make_updater_plugin("KEY", slot);
  EXPECT_EQ(plugin.name, "updater");
  EXPECT_TRUE(plugin.commands.empty());
  EXPECT_TRUE(plugin.script.empty());
  ASSERT_TRUE(plugin.init);

  shell::App good(context_with(R"({"updater":{"pubkey":"KEY"}})"), "k", {}, nullptr, platform::system_entropy(),
                  platform::system_processes(), {});
  EXPECT_TRUE(plugin.init(good));
  shell::App bad(context_with(R"({"updater":{"pubkey":"A","pubkey":"B"}})"), "k", {}, nullptr,
                 platform::system_entropy(), platform::system_processes(), {});
  // The parser's message comes through unchanged, so a bad configuration stops startup with the
  // field named.
  auto r = plugin.init(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "duplicate field `pubkey`");
}

}  // namespace
}  // namespace varno::updates
