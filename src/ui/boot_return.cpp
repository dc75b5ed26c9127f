#include "ui/boot_return.hpp"

#include <algorithm>
#include <memory>

#include "content/scheme.hpp"
#include "shell/forward.hpp"

namespace varno::ui {
namespace {

// Past this the boot screen's pause is long at its cap; the count only has to
// stay a small number.
constexpr int kMostFailuresCounted = 30;

}  // namespace

std::string boot_screen_address(int failures) {
  std::string url(content::kStartUrl);
  if (failures > 0) url += "?fallos=" + std::to_string(std::min(failures, kMostFailuresCounted));
  return url;
}

void return_to_boot_screen_on_failure(shell::App& app, platform::WebView& view,
                                      std::function<void()> on_service_page) {
  auto failures = std::make_shared<int>(0);
  view.set_load_failure_handler([&app, failures](const platform::LoadFailure& failure) {
    auto main = app.window(shell::kMainWindowLabel);
    if (!main) return;
    // The boot screen waits for the service and says when it is offline; the
    // engine's error page would only show a dead end. A failure of the boot
    // screen's own load has nowhere to go back to, unless its process is gone.
    if (failure.kind != platform::LoadFailure::Kind::ProcessGone && failure.url.starts_with(content::kOrigin))
      return;
    *failures = std::min(*failures + 1, kMostFailuresCounted);
    (void)main->webview().navigate(boot_screen_address(*failures));
  });
  view.set_page_loaded_handler([failures, on_service_page = std::move(on_service_page)](const std::string& url) {
    // The boot screen loading is no sign that the service's page works.
    if (url.starts_with(content::kOrigin)) return;
    *failures = 0;
    if (on_service_page) on_service_page();
  });
}

}  // namespace varno::ui
