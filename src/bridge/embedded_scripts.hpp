// The page scripts as compiled in from src/bridge/scripts (generated source).
#pragma once

#include <string_view>

namespace varno::bridge {

// The template of one script file by its name ("transport.js"); empty if unknown.
std::string_view embedded_script(std::string_view name);

}  // namespace varno::bridge
