/*
 * Decides whether the updater may run, from the key text and the executable's path alone; nothing
 * is read from disk.
 */
#include "ui/store_install.hpp"

#include <string>

#include "shell/context.hpp"

namespace varno::ui {

bool is_store_install(std::optional<std::string_view> executable_path) {
  if (!executable_path) return false;
  std::string lower;
  lower.reserve(executable_path->size());
  for (char c : *executable_path)
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("\\windowsapps\\") != std::string::npos;
}

bool should_start_update_task(std::string_view update_pubkey,
                              std::optional<std::string_view> executable_path) {
  return !shell::trim(update_pubkey).empty() && !is_store_install(executable_path);
}

}  // namespace varno::ui
