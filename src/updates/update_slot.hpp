// The pending update slot: one parked, already verified package, handed from the
// update task to the exit sequence. Only the update task fills it and only the
// exit sequence empties it.
#pragma once

#include <memory>
#include <mutex>

#include "base/result.hpp"

namespace varno::updates {

class PendingUpdate {
 public:
  virtual ~PendingUpdate() = default;
  // Checks the package bytes against the description's signature again.
  virtual Result<> verify() = 0;
  // Replaces the installed bundle with the package. Without `may_escalate` only
  // what needs neither the administrator nor a window without a bundle is done.
  virtual Result<> install(bool may_escalate) = 0;
};

class UpdateSlot {
 public:
  // Replaces (and discards) whatever was parked. Holds the lock only for the move.
  // Returns false when the slot is unusable (a holder failed half-way).
  bool store(std::unique_ptr<PendingUpdate> entry);

  // The exit sequence's step: under the lock, take the entry, verify it and only
  // then install it. Every failure is dropped, except that without
  // `may_escalate` a package that did not go in stays parked, for a step that
  // may still escalate. Returns true when something was installed.
  bool install_parked(bool may_escalate);

  // Marks the slot unusable, as a holder that died with the lock held would.
  void poison();

 private:
  std::mutex mu_;
  std::unique_ptr<PendingUpdate> entry_;
  bool poisoned_ = false;
};

}  // namespace varno::updates
