// The `updater` feature as the shell registers it.
#include <gtest/gtest.h>

#include "platform/posix/system.hpp"
#include "shell/app.hpp"
#include "updates/task.hpp"

namespace varno::updates {
namespace {

// Only the product name and the raw settings text are set; the rest of the context keeps its
// defaults.
shell::Context context_with(std::string feature_settings) {
  shell::Context ctx;
  ctx.config.product_name = "VARNO";
  ctx.config.feature_settings = std::move(feature_settings);
  return ctx;
}

// Creating the feature does not check the settings; its init does, once an App holding them is
// passed in.
TEST(UpdaterFeature, OffersNothingToPagesAndChecksItsSettingsAtBuild) {
  auto slot = std::make_shared<UpdateSlot>();
  const auto feature = updater_feature("KEY", slot);
  EXPECT_EQ(feature.name, "updater");
  EXPECT_TRUE(feature.commands.empty());
  EXPECT_TRUE(feature.script.empty());
  ASSERT_TRUE(feature.init);

  shell::App good(context_with(R"({"updater":{"pubkey":"KEY"}})"), "k", {}, nullptr, platform::system_entropy(),
                  platform::system_processes(), {});
  EXPECT_TRUE(feature.init(good));
  // Both keys are valid strings, so only the repetition can be refused. The settings are kept as
  // text, which still shows the duplicate that a parsed JSON object would have merged.
  shell::App bad(context_with(R"({"updater":{"pubkey":"A","pubkey":"B"}})"), "k", {}, nullptr,
                 platform::system_entropy(), platform::system_processes(), {});
  auto r = feature.init(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "duplicate field `pubkey`");
}

}  // namespace
}  // namespace varno::updates
