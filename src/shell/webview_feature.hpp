// The shell's own feature `webview`: what a page may ask of the web view it is
// in, as far as the permission table lets it (today: printing itself).
#pragma once

#include "shell/feature.hpp"

namespace varno::shell {

Feature webview_feature();

}  // namespace varno::shell
