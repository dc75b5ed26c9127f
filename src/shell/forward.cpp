#include "shell/forward.hpp"

#include "shell/app.hpp"

namespace varno::shell {

void bring_main_window_forward(App& app) {
  auto step = [&app](auto&& action) {
    app.run_on_main([&app, action] {
      if (auto w = app.window(kMainWindowLabel)) action(*w);
    });
  };
  step([](platform::Window& w) {
    if (auto m = w.is_minimized(); m && *m) (void)w.unminimize();
  });
  step([](platform::Window& w) { (void)w.show(); });
  step([](platform::Window& w) {
    auto visible = w.is_visible();
    auto minimized = w.is_minimized();
    if (visible && *visible && minimized && !*minimized) (void)w.set_focus();
  });
}

}  // namespace varno::shell
