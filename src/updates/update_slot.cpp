/*
 * Guards one parked package with a mutex, which install_parked holds through verification and
 * installation, so a store() meanwhile waits.
 */
#include "updates/update_slot.hpp"

namespace varno::updates {

bool UpdateSlot::store(std::unique_ptr<PendingUpdate> entry) {
  std::unique_ptr<PendingUpdate> old;
  {
    std::lock_guard lock(mu_);
    if (poisoned_) return false;
    old = std::exchange(entry_, std::move(entry));
  }
  // The replaced package is released outside the lock.
  return true;
}

bool UpdateSlot::install_parked(bool may_escalate) {
  std::lock_guard lock(mu_);
  if (poisoned_) return false;
  auto entry = std::move(entry_);
  if (!entry) return false;
  // A package that fails verification is destroyed even without `may_escalate`; only a failed
  // install can put it back.
  if (!entry->verify()) return false;
  if (entry->install(may_escalate)) return true;
  if (!may_escalate) entry_ = std::move(entry);
  return false;
}

void UpdateSlot::poison() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

}  // namespace varno::updates
