// The task's two meeting points with the running application.
#include <varno/settings.hpp>

#include "shell/app.hpp"
#include "updates/task.hpp"

namespace varno::updates {

void start_update_task(shell::App& app, bool store_install) {
  const auto& config = app.config();
  if (!should_start_update_task(config.update_pubkey, store_install)) return;
  UpdateTaskInputs in;
  in.plugin_settings_text = config.plugin_settings_text;
  in.pubkey = config.update_pubkey;
  in.endpoint = update_endpoint(settings::service_host);
  in.current_version = config.version_text;
  in.executable = app.processes().current_executable();
  in.processes = &app.processes();
  // Detached: nothing waits for it and nothing but the end of the process stops
  // it. No timeout is set, so a stalled server could hold its thread for the
  // whole run: it gets a thread of its own rather than one of the workers that
  // serve the window's pages.
  app.workers().spawn_long_running([&app, in = std::move(in)] {
    if (auto parked = find_update(in)) (void)app.update_slot().store(std::move(parked));
  });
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
