// The startup sequence: what the entry routine does, in order.
#pragma once

#include <string>
#include <vector>

#include "shell/builder.hpp"

namespace varno::shell {

// The shell's own feature: the page commands `exit` and `restart`.
Plugin process_plugin();

// The six features, in the order that fixes their initialization and events.
void register_plugins(Builder& builder, std::string_view update_pubkey);

// Never returns: ends the process with the application's exit status, by a
// fatal report, or (a second launch) with status 0.
[[noreturn]] void start(std::vector<std::string> command_line);

}  // namespace varno::shell
