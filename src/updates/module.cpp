// The updater module's entry point: the heavy half of the updater (HTTP, TLS,
// signatures, archives) behind one C symbol.
#include "updates/task.hpp"

extern "C" __attribute__((visibility("default"))) varno::updates::PendingUpdate* varno_updates_find(
    const varno::updates::UpdateTaskInputs* inputs) {
  return varno::updates::find_update(*inputs).release();
}
