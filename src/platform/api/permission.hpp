// Permission requests of pages (location, notifications, camera, microphone).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/decision.hpp"

namespace varno::platform {

// Clipboard: a page's script reads what the user copied in another program.
enum class PermissionKind { Geolocation, Notifications, Camera, Microphone, CameraAndMicrophone, Clipboard, Other };
enum class PermissionAnswer { Allow, Deny };

struct PermissionAsk {
  PermissionKind kind = PermissionKind::Other;
  std::string page_url;                       // the top page's address
  std::optional<std::string> requester_origin;  // the asking frame's origin, when the engine says
  std::optional<bool> main_frame;             // whether the top frame asks, when the engine says
};

class PermissionRequest : public Decision<PermissionAnswer> {
 public:
  PermissionRequest(PermissionAsk ask, Deliver deliver)
      : Decision(PermissionAnswer::Deny, std::move(deliver)), ask_(std::move(ask)) {}
  const PermissionAsk& ask() const { return ask_; }

 private:
  PermissionAsk ask_;
};

// Main thread; may answer later (a prompt), from any thread. Unanswered: denied.
using PermissionHandler = std::function<void(std::shared_ptr<PermissionRequest>)>;

}  // namespace varno::platform
