// Bringing the main window forward: used by the single-instance hand-off and the
// tray's items.
#pragma once

#include <string>
#include <string_view>

namespace varno::shell {

class App;

inline constexpr std::string_view kMainWindowLabel = "principal";

// Un-minimise the main window (only if minimised), show it, then focus it (only
// if it is now visible and not minimised). Each step's result is ignored and a
// failing step does not stop the next. Off the main thread every step is posted
// to the event loop in this order, without waiting. No main window: nothing.
// `activation_token`: the desktop's leave to take the focus that came with the
// request (from a launcher, a notification's click, the tray's host), if any.
void bring_main_window_forward(App& app, std::string activation_token = {});

}  // namespace varno::shell
