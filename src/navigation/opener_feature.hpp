// The feature `opener`: the link script in every page, and the page command
// `open_url`, which opens an address its page's scope admits with the user's
// default program for it.
#pragma once

#include <string>
#include <string_view>

#include "shell/feature.hpp"

namespace varno::navigation {

// "Not allowed to open url <address>" (and " with <program>").
std::string not_allowed_to_open(std::string_view url, std::string_view program = {});

// The click listener that hands links meant for another window (target
// "_blank", or Control or Shift held) to `open_url` through the bridge whose
// page global is `bridge_global`.
std::string link_script(std::string_view bridge_global);

shell::Feature opener_feature(std::string_view bridge_global);

}  // namespace varno::navigation
