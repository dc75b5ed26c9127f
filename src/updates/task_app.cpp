// The task's two meeting points with the running application.
#include <varno/settings.hpp>

#include "shell/app.hpp"
#include "updates/task.hpp"

namespace varno::updates {

void start_update_task(shell::App& app, bool store_install) {
  if (!should_start_update_task(app.config().update_pubkey, store_install)) return;
  UpdateTaskInputs in = update_task_inputs(app);
  // Detached: nothing waits for it and nothing but the end of the process stops
  // it. No timeout is set, so a stalled server could hold its thread for the
  // whole run: it gets a thread of its own rather than one of the workers that
  // serve the window's pages.
  app.workers().spawn_long_running([&app, in = std::move(in)] {
    if (auto parked = find_update(in)) (void)app.update_slot().store(std::move(parked));
  });
}

}  // namespace varno::updates
