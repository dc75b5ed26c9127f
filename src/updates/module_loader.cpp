#include <thread>

#include "platform/api/threads.hpp"
#include "platform/posix/module.hpp"
#include "shell/app.hpp"
#include "shell/e2e_hooks.hpp"
#include "updates/task.hpp"

namespace varno::updates {

void start_update_task(shell::App& app, UpdateSlot& slot, std::string key) {
  UpdateTaskInputs in = update_task_inputs(app, std::move(key));
  std::optional<std::string> exe;
  if (in.executable) exe = in.executable->string();
  if (!should_start_update_task(in.pubkey, is_store_install(exe))) return;
  if (is_package_manager_install(in.executable)) {
    shell::e2e::trace("update-task-off package-manager");
    return;
  }
  // A stalled download must not hold one of the workers that serve pages.
  (void)app.workers().spawn_long_running([&slot, in = std::move(in)] {
    platform::name_current_thread("varno-update");
    struct Ended {
      ~Ended() { shell::e2e::trace("update-task-end"); }
    } ended;
    // A few seconds more: the service's page goes on loading after it shows.
    std::this_thread::sleep_for(kUpdateTaskDelay);
    // Loaded for good: a parked update's code runs again in the exit sequence.
    auto entry = platform::load_module_entry(kUpdaterModule, kUpdaterEntry);
    if (!entry) return;
    auto find = reinterpret_cast<FindUpdateFn>(*entry);
    std::unique_ptr<PendingUpdate> parked(find(&in));
    if (parked && slot.store(std::move(parked))) shell::e2e::trace("update-parked");
  });
}

}  // namespace varno::updates
