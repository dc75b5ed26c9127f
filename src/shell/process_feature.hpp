// The shell's own feature `process`: the page commands `exit` and `restart`.
#pragma once

#include "shell/feature.hpp"

namespace varno::shell {

Feature process_feature();

}  // namespace varno::shell
