#include "ui/boot_return.hpp"

#include <algorithm>
#include <memory>

#include "content/scheme.hpp"
#include "shell/app.hpp"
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

shell::Feature boot_screen_feature(std::function<void(shell::App&)> at_first_service_page) {
  struct State {
    int failures = 0;
    bool service_shown = false;
    std::function<void(shell::App&)> at_first_service_page;
  };
  auto state = std::make_shared<State>();
  state->at_first_service_page = std::move(at_first_service_page);
  shell::Feature f;
  f.name = "boot-screen";
  f.decisions.load_failure = [state](shell::App& app) -> platform::LoadFailureHandler {
    return [&app, state](const platform::LoadFailure& failure) {
      auto main = app.window(shell::kMainWindowLabel);
      if (!main) return;
      // The boot screen waits for the service and says when it is offline; the
      // engine's error page would only show a dead end. A failure of the boot
      // screen's own load has nowhere to go back to, unless its process is gone.
      if (failure.kind != platform::LoadFailure::Kind::ProcessGone && failure.url.starts_with(content::kOrigin))
        return;
      state->failures = std::min(state->failures + 1, kMostFailuresCounted);
      (void)main->webview().navigate(boot_screen_address(state->failures));
    };
  };
  f.on_page_loaded = [state](shell::App& app, const std::string& window, const std::string& url) {
    // The boot screen loading is no sign that the service's page works.
    if (window != shell::kMainWindowLabel || url.starts_with(content::kOrigin)) return;
    state->failures = 0;
    if (std::exchange(state->service_shown, true)) return;
    if (state->at_first_service_page) state->at_first_service_page(app);
  };
  return f;
}

}  // namespace varno::ui
