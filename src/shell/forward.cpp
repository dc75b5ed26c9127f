#include "shell/forward.hpp"

#include <memory>

#include "shell/app.hpp"

namespace varno::shell {

void bring_main_window_forward(App& app, std::string activation_token) {
  // Whether step 1 un-minimised the window: the window manager reports the new
  // state only later, so step 3 cannot ask the window and must remember.
  auto unminimized = std::make_shared<bool>(false);
  auto step = [&app](auto&& action) {
    app.run_on_main([&app, action] {
      if (auto w = app.window(kMainWindowLabel)) action(*w);
    });
  };
  step([unminimized](platform::Window& w) {
    if (auto m = w.is_minimized(); m && *m) *unminimized = w.unminimize().has_value();
  });
  step([](platform::Window& w) { (void)w.show(); });
  step([unminimized, token = std::move(activation_token)](platform::Window& w) {
    auto visible = w.is_visible();
    auto minimized = w.is_minimized();
    const bool shown = visible && *visible;
    if (shown && (*unminimized || (minimized && !*minimized))) (void)w.set_focus(token);
  });
}

}  // namespace varno::shell
