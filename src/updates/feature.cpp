// What the program itself links of the updater: the feature, the start
// condition and the task's inputs. The checker, the signature check and the
// installer live in the updater module, loaded only when the task runs.
#include <varno/settings.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
#include "shell/app.hpp"
#include "updates/settings.hpp"
#include "updates/task.hpp"

namespace varno::updates {
std::string update_endpoint(std::string_view service_host) {
  return fmt::format("https://{}/descargas/escritorio/latest.json", service_host);
}

bool is_store_install(std::optional<std::string_view> executable_path) {
  if (!executable_path) return false;
  std::string lower;
  lower.reserve(executable_path->size());
  for (char c : *executable_path) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower.find("\\windowsapps\\") != std::string::npos;
}

bool is_package_manager_install(const std::optional<std::filesystem::path>& executable) {
  if (!executable) return false;
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(executable->parent_path() / kPackageManagerMarker, ec);
  if (st.type() == std::filesystem::file_type::not_found) return false;
  return true;
}

std::optional<std::string> update_key(std::string_view configured) {
  const auto key = text::trim(configured);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

bool should_start_update_task(std::string_view pubkey, bool store_install) {
  return update_key(pubkey).has_value() && !store_install;
}

UpdateTaskInputs update_task_inputs(shell::App& app, std::string key) {
  const auto& config = app.config();
  UpdateTaskInputs in;
  in.feature_settings = config.feature_settings;
  in.pubkey = std::move(key);
  // The desktop's own proxy settings, where no proxy variable says otherwise.
  platform::ProxyResolver* proxies = &app.platform().proxies();
  in.system_proxy = [proxies](const std::string& url) { return proxies->proxy_for(url); };
  in.endpoint = update_endpoint(settings::service_host);
  in.current_version = config.version_text;
  in.executable = app.processes().current_executable();
  in.processes = &app.processes();
  return in;
}

shell::Feature updater_feature(std::string trimmed_pubkey, std::shared_ptr<UpdateSlot> slot) {
  shell::Feature p;
  p.name = "updater";
  p.init = [key = std::move(trimmed_pubkey), slot](shell::App& app) -> Result<> {
    // A section the feature cannot read stops the build, as any feature's
    // failing initialisation does; the key given here wins over the section's.
    auto s = parse_updater_settings(app.config().feature_settings);
    if (!s) return error_of(s);
    s->pubkey = key;
    // At a session's end nobody can answer the administrator's prompt, and the
    // session may kill us between two steps of a move: then only what needs
    // no rights of ours goes in, and the rest waits for a quit.
    app.add_exit_step({"install-update", [slot](shell::App&, const platform::RunEvent& exit) {
                         (void)slot->install_parked(exit.cause != platform::ExitCause::Terminated);
                       }});
    return {};
  };
  return p;
}

}  // namespace varno::updates
