// A message posted to the web view's handler, as any frame can post one: the
// text goes through the posted path's parser and the router with the real
// permission table. The router answers once or holds; only the launch's key
// reaches a feature; what a feature gets is never nested deeper than the
// bound; and a message with a wrong key costs no answer at all.
//
// "@KEY@" in the input stands for the launch's key, so the engine can reach
// past the key check.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/permissions.hpp"
#include "bridge/request.hpp"
#include "../support/bridge_parse.hpp"
#include "bridge/router.hpp"
#include "bridge_router.hpp"
#include "support.hpp"

using varno::fuzz::check;
namespace bridge = varno::bridge;

namespace {

constexpr std::string_view kKey = "Kx8[r&d)2P{a!4=m@z#Q";
constexpr std::string_view kMark = "@KEY@";

// Levels of nesting, walked without recursion.
int depth(const nlohmann::json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&root, 1}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, d);
    for (const auto& child : *j) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static varno::fuzz::BridgeHarness h(kKey, [](const bridge::FeatureCall& call) {
    check(depth(call.payload.json) <= bridge::kMaxArgumentDepth, "a feature's argument is within the bound");
  });
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + kKey.size()))
    text.replace(at, kMark.size(), kKey);

  const bridge::PostedMessage message{text, "https://varno.test/app/", {"principal", "principal"}};
  const auto head = bridge::parse_posted_head(message);
  const auto whole = bridge::support::parse_posted_message(message);
  check(head.has_value() || !whole.has_value(), "a message whose head fails fails whole");
  if (whole) check(depth(whole->payload.json) <= bridge::kMaxArgumentDepth, "a parsed argument is within the bound");

  const int before = h.reached;
  int scripts = 0;
  const auto handling = h.router.on_posted_message(message, [&](std::string) { ++scripts; });
  if (handling == bridge::Handling::held) {
    check(head.has_value() && head->key != kKey, "only a wrong key is held");
    check(scripts == 0, "a held call is never answered");
    check(h.reached == before, "a held call never reaches a feature");
  } else {
    check(scripts == 1, "an answered call is answered once");
    check(h.reached == before || (head && head->key == kKey), "only the key reaches a feature");
  }
  return 0;
}
