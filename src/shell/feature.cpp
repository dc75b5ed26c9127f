/*
 * Joins a command's name and a key into the missing-argument error text.
 */
#include "shell/feature.hpp"

namespace varno::shell {

std::string missing_key_error(const std::string& command, const std::string& key) {
  return "command " + command + " missing required key " + key;
}

}  // namespace varno::shell
