// The shell's own plugin `process`: the page commands `exit` and `restart`.
#pragma once

#include "shell/plugin.hpp"

namespace varno::shell {

Plugin process_plugin();

}  // namespace varno::shell
