// The router both bridge targets drive: the application's real table, the
// notification and opener features answering at once, and a count of the
// calls that reach them, each checked by `seen` first.
#pragma once

#include <functional>
#include <string_view>

#include "bridge/permissions.hpp"
#include "bridge/router.hpp"
#include "support.hpp"

namespace varno::fuzz {

struct BridgeHarness {
  explicit BridgeHarness(std::string_view key, std::function<void(const bridge::FeatureCall&)> seen)
      : router([&] {
          auto table = bridge::application_table("varno.test");
          check(table.has_value(), "the table is made");
          bridge::RouterConfig config;
          config.invoke_key = std::string(key);
          config.app_origins = {"varno://localhost"};
          config.table = std::move(*table);
          config.features.exists = [](std::string_view f) { return f == "notification" || f == "opener"; };
          config.features.run = [this, seen = std::move(seen)](bridge::FeatureCall call, bridge::Reply respond) {
            ++reached;
            seen(call);
            respond(bridge::Answer{nlohmann::json(nullptr), std::nullopt});
          };
          config.diagnostic = [](std::string_view) {};
          return config;
        }()) {}
  int reached = 0;
  bridge::Router router;
};

}  // namespace varno::fuzz
