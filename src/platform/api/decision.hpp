// A decision the program takes for the web view: answered once, maybe later,
// and answered with a safe default when nobody decided.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace varno::platform {

// `Answer` is the decision's value type; `deliver` hands it to the backend.
// Threads: answer from any thread; the backend takes the answer to the main
// thread itself.
template <class Answer>
class Decision {
 public:
  using Deliver = std::function<void(Answer)>;
  Decision(Answer safe_default, Deliver deliver)
      : safe_default_(safe_default), deliver_(std::move(deliver)) {}
  Decision(const Decision&) = delete;
  Decision& operator=(const Decision&) = delete;
  // Nobody decided: the safe default.
  ~Decision() { answer(safe_default_); }

  // The first answer counts; later ones are ignored.
  void answer(Answer a) {
    if (answered_.exchange(true)) return;
    if (deliver_) deliver_(a);
  }
  bool answered() const { return answered_.load(); }

 private:
  Answer safe_default_;
  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

}  // namespace varno::platform
