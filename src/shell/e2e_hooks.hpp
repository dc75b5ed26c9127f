// Observation points for the end-to-end bed. They exist only in builds made
// with VARNO_E2E_HOOKS; a release build reads nothing from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varno::shell::e2e {

#ifdef VARNO_E2E_HOOKS
// Appends `line` to the file named by VARNO_E2E_TRACE.
void trace(std::string_view line);
// The text of VARNO_E2E_FAIL_SETUP, when set.
std::optional<std::string> forced_setup_failure();
// VARNO_E2E_USER_SCRIPT: one more page script for the main window, run at
// document start like the features' own (so a test can act inside a page).
std::optional<std::string> extra_user_script();
#else
inline void trace(std::string_view) {}
inline std::optional<std::string> forced_setup_failure() { return std::nullopt; }
inline std::optional<std::string> extra_user_script() { return std::nullopt; }
#endif

}  // namespace varno::shell::e2e
