// The composition root: the one list of features, the configuration and the
// backend, put together in the order the program starts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "platform/api/webview_language.hpp"
#include "shell/feature.hpp"
#include "updates/update_slot.hpp"

namespace varno::app {

// What the features are made from.
struct Composition {
  std::string_view update_pubkey;
  // Where the updater parks a package (unused without a key).
  std::shared_ptr<updates::UpdateSlot> slot;
  std::shared_ptr<const GeneratedContext> generated;
  platform::UiLanguage language = platform::UiLanguage::Spanish;
};

// The features, in the order that fixes their initialization and events:
// the six of the program, then the shell's own and what the main window
// decides. Adding a feature is one line here. `invoke_key`: the launch's key,
// which the page bridge hands to the pages.
std::vector<shell::Feature> features(std::string_view invoke_key, const Composition& composition);

// Never returns: ends the process with the application's exit status, by a
// fatal report, or (a second launch) with status 0.
[[noreturn]] void start(std::vector<std::string> command_line);

}  // namespace varno::app
