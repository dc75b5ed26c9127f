// The composition root: the one list of features, the configuration and the
// backend, put together in the order the program starts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builder.hpp"
#include "updates/update_slot.hpp"

namespace varno::app {

// The six features, in the order that fixes their initialization and events.
// `slot` is where the updater parks a package (unused without a key).
void register_features(shell::Builder& builder, std::string_view update_pubkey,
                      std::shared_ptr<updates::UpdateSlot> slot);

// Never returns: ends the process with the application's exit status, by a
// fatal report, or (a second launch) with status 0.
[[noreturn]] void start(std::vector<std::string> command_line);

}  // namespace varno::app
