// What the program itself links of the updater: the feature, the start
// condition and the task's inputs. The checker, the signature check and the
// installer live in the updater module, loaded only when the task runs.
#include <varno/settings.hpp>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "shell/app.hpp"
#include "updates/settings.hpp"
#include "updates/task.hpp"

namespace varno::updates {
std::string update_endpoint(std::string_view service_host) {
  return fmt::format("https://{}/descargas/escritorio/latest.json", service_host);
}

bool should_start_update_task(std::string_view pubkey, bool store_install) {
  return !text::trim(pubkey).empty() && !store_install;
}

UpdateTaskInputs update_task_inputs(shell::App& app) {
  const auto& config = app.config();
  UpdateTaskInputs in;
  in.plugin_settings_text = config.plugin_settings_text;
  in.pubkey = config.update_pubkey;
  in.endpoint = update_endpoint(settings::service_host);
  in.current_version = config.version_text;
  in.executable = app.processes().current_executable();
  in.processes = &app.processes();
  return in;
}

shell::Plugin make_updater_plugin(std::string trimmed_pubkey) {
  shell::Plugin p;
  p.name = "updater";
  p.init = [key = std::move(trimmed_pubkey)](shell::App& app) -> Result<> {
    // A section the feature cannot read stops the build, as any feature's
    // failing initialisation does; the key given here wins over the section's.
    auto s = parse_updater_settings(app.config().plugin_settings_text);
    if (!s) return std::unexpected(s.error());
    s->pubkey = key;
    return {};
  };
  return p;
}

}  // namespace varno::updates
