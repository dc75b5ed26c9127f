// Navigation decisions: every load a web view is about to make, frames and
// new-window requests included, is put to the program first.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/decision.hpp"

namespace varno::platform {

enum class NavigationAnswer {
  Allow,  // the web view loads it
  Deny,   // nothing happens
};

// What the backend knows of a navigation. Fields the engine does not tell are
// left empty, never guessed.
struct NavigationAction {
  std::string url;  // as the engine normalised it
  std::optional<bool> main_frame;
  std::optional<bool> user_gesture;
  bool redirect = false;
  bool new_window = false;  // window.open, target="_blank" and the like
  std::string page_url;     // the top page's address, when the view has one
};

class NavigationRequest : public Decision<NavigationAnswer> {
 public:
  NavigationRequest(NavigationAction action, Deliver deliver)
      : Decision(NavigationAnswer::Deny, std::move(deliver)), action_(std::move(action)) {}
  const NavigationAction& action() const { return action_; }

 private:
  NavigationAction action_;
};

// Main thread. The handler may keep the request and answer it later. A window
// never opens a second one: an allowed new-window request loads nothing.
using NavigationHandler = std::function<void(std::shared_ptr<NavigationRequest>)>;

}  // namespace varno::platform
