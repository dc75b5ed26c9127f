// The updater module's entry points: the heavy half of the updater (HTTP, TLS,
// signatures, archives) behind C symbols. The check runs in a process of its
// own; the program loads the module only to install at quit.
#include "updates/check_process.hpp"

extern "C" __attribute__((visibility("default"))) int varno_updates_check(int in, int out) {
  return varno::updates::run_check(in, out);
}

extern "C" __attribute__((visibility("default"))) varno::updates::PendingUpdate* varno_updates_restore(
    varno::updates::CheckReport* report, const varno::updates::UpdateTaskInputs* in) {
  return varno::updates::restore_update(*report, *in).release();
}
