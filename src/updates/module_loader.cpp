#include <dlfcn.h>
#include <pthread.h>

#include "shell/app.hpp"
#include "shell/e2e_hooks.hpp"
#include "updates/task.hpp"

namespace varno::updates {

void start_update_task_from_module(shell::App& app, bool store_install) {
  if (!should_start_update_task(app.config().update_pubkey, store_install)) return;
  UpdateTaskInputs in = update_task_inputs(app);
  // A stalled download must not hold one of the workers that serve pages.
  app.workers().spawn_long_running([&app, in = std::move(in)] {
    pthread_setname_np(pthread_self(), "varno-update");
    struct Ended {
      ~Ended() { shell::e2e::trace("update-task-end"); }
    } ended;
    if (!in.executable) return;
    const auto path = in.executable->parent_path() / kUpdaterModule;
    // Loaded for good: a parked update's code runs again in the exit sequence.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return;
    auto find = reinterpret_cast<FindUpdateFn>(::dlsym(module, kUpdaterEntry));
    if (find == nullptr) return;
    std::unique_ptr<shell::PendingUpdate> parked(find(&in));
    if (parked && app.update_slot().store(std::move(parked))) shell::e2e::trace("update-parked");
  });
}

}  // namespace varno::updates
