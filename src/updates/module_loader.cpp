#include <thread>

#include "platform/api/threads.hpp"
#include "shell/app.hpp"
#include "shell/e2e_hooks.hpp"
#include "updates/check_process.hpp"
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
  (void)app.workers().spawn_long_running([&slot, in = std::move(in)]() mutable {
    platform::name_current_thread("varno-update");
    struct Ended {
      ~Ended() { shell::e2e::trace("update-task-end"); }
    } ended;
    // A few seconds more: the service's page goes on loading after it shows.
    std::this_thread::sleep_for(kUpdateTaskDelay);
    // The check is this program again, from the path it was started from.
    if (!in.executable) return;
    auto report = run_check_process(*in.executable, {std::string(kCheckArgument), std::to_string(platform::current_process_id())}, in);
    if (!report) return;
    auto parked = std::make_unique<ReportedUpdate>(std::move(*report), std::move(in));
    if (slot.store(std::move(parked))) shell::e2e::trace("update-parked");
  });
}

}  // namespace varno::updates
