/*
 * Checks what a web view is told when a page wants to navigate or asks for a permission. Each test
 * installs a handler on a fake view, sends requests in turn and compares the recorded answers in
 * the same order. For navigation the fake opener's list is read as well, because a refusal in the
 * view can mean that the address was opened outside it.
 */
#include <gtest/gtest.h>

#include "navigation/handlers.hpp"
#include "platform/fake/fake_platform.hpp"

namespace varno::navigation {
namespace {

using platform::NavigationAnswer;
using platform::PermissionAnswer;
using platform::PermissionKind;

// Deny covers two outcomes: the example.org addresses, the mailto and the location settings are
// refused in the view but opened outside, while about:blank is refused and goes nowhere.
TEST(NavigationHandler, AnswersByThePolicyAndOpensWhatItHandsOver) {
  platform::fake::FakePlatform fake;
  auto w = fake.create_window({.label = "principal",
                               .on_navigation = navigation_handler({"varno.test", "varno"}, fake.opener_)});
  ASSERT_TRUE(w);
  auto& view = fake.windows[0]->webview_;
  view.request_navigation({.url = "https://varno.test/app/", .main_frame = true});
  view.request_navigation({.url = "https://example.org/", .main_frame = false});
  view.request_navigation({.url = "https://example.org/nueva", .new_window = true});
  view.request_navigation({.url = "https://varno.test/otra", .new_window = true});
  view.request_navigation({.url = "mailto:ana@example.org"});
  view.request_navigation({.url = "about:blank", .main_frame = false});
  // The opener records a marker for this address instead of its text, so it is opened by a route
  // of its own.
  view.request_navigation({.url = std::string(kLocationSettingsAddress)});
  EXPECT_EQ(view.navigation_answers,
            (std::vector<std::pair<std::string, NavigationAnswer>>{
                {"https://varno.test/app/", NavigationAnswer::Allow},
                {"https://example.org/", NavigationAnswer::Deny},
                {"https://example.org/nueva", NavigationAnswer::Deny},
                {"https://varno.test/otra", NavigationAnswer::Allow},  // a new window: nothing opens
                {"mailto:ana@example.org", NavigationAnswer::Deny},
                {"about:blank", NavigationAnswer::Deny},
                {std::string(kLocationSettingsAddress), NavigationAnswer::Deny}}));
  EXPECT_EQ(fake.opener_.opened,
            (std::vector<std::string>{"https://example.org/", "https://example.org/nueva",
                                      "mailto:ana@example.org", "<location settings>"}));
  // Only the first request moved the view. The other allowed one was for a new window, which
  // leaves this view's address alone.
  EXPECT_EQ(view.url(), "https://varno.test/app/");

  fake.opener_.failing = true;  // a failure to open is dropped: still refused, nothing else
  view.request_navigation({.url = "tel:+34600000000"});
  EXPECT_EQ(view.navigation_answers.back().second, NavigationAnswer::Deny);
}

TEST(PermissionHandler, GivesTheLocationToTheServiceOnlyAndNothingElse) {
  platform::fake::FakePlatform fake;
  ASSERT_TRUE(fake.create_window({.label = "principal"}));
  auto& view = fake.windows[0]->webview_;
  view.permission_handler = permission_handler("varno.test");
  view.request_permission({.kind = PermissionKind::Geolocation, .page_url = "https://varno.test/app/"});
  view.request_permission({.kind = PermissionKind::Geolocation, .page_url = "https://www.varno.test:8443/"});
  view.request_permission({.kind = PermissionKind::Geolocation, .page_url = "varno://localhost/index.html"});
  view.request_permission({.kind = PermissionKind::Geolocation, .page_url = "http://varno.test/"});
  view.request_permission({.kind = PermissionKind::Geolocation, .page_url = "https://varno.test/app/",
                           .requester_origin = "https://example.org"});
  view.request_permission({.kind = PermissionKind::Microphone, .page_url = "https://varno.test/app/"});
  EXPECT_EQ(view.permission_answers,
            (std::vector<std::pair<PermissionKind, PermissionAnswer>>{
                {PermissionKind::Geolocation, PermissionAnswer::Allow},
                {PermissionKind::Geolocation, PermissionAnswer::Allow},
                {PermissionKind::Geolocation, PermissionAnswer::Deny},
                {PermissionKind::Geolocation, PermissionAnswer::Deny},
                {PermissionKind::Geolocation, PermissionAnswer::Deny},
                {PermissionKind::Microphone, PermissionAnswer::Deny}}));
}

}  // namespace
}  // namespace varno::navigation
