// The shell's own plugin `webview`: what a page may ask of the web view it is
// in, as far as the permission table lets it (today: printing itself).
#pragma once

#include "shell/plugin.hpp"

namespace varno::shell {

Plugin webview_plugin();

}  // namespace varno::shell
