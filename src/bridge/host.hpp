// The page bridge in the running program, as a feature of the shell: the
// scripts every trusted page gets first, the "ipc" scheme, the posted-message
// channel, and the router in front of every feature's commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "bridge/names.hpp"
#include "bridge/permissions.hpp"
#include "bridge/router.hpp"
#include "shell/feature.hpp"

namespace varno::bridge {

inline constexpr std::string_view kScheme = "ipc";
inline constexpr std::string_view kChannel = "ipc";

// The feature `bridge`. `table` is the generated context's permission table;
// `app_origins` name the local pages. At build time it checks that every
// command the table grants is one a registered feature offers: a grant
// without its command is a fault of the program, and the build fails.
shell::Feature page_bridge_feature(std::string invoke_key, Table table, std::vector<std::string> app_origins);

// The first granted command that no feature of `features` offers, as an error.
Result<> check_grants(const Table& table, const std::vector<shell::Feature>& features);

// The application's features as the router sees them: a call runs the
// feature's command; a command the feature does not answer is answered
// "Command … not found".
Features feature_commands(shell::App& app);

}  // namespace varno::bridge
