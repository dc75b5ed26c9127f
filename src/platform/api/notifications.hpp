// Desktop notifications, through the desktop's notification service.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno::platform {

struct NotificationAction {
  std::string id;     // what ActionInvoked reports
  std::string label;  // the button's text
};

struct DesktopNotification {
  std::string summary;
  std::string body;
  std::optional<std::string> sound;  // a sound name of the desktop's sound theme
  // An image to show, fetched once per address and then kept; when it cannot
  // be fetched or read, the program's own icon shows.
  std::optional<std::string> icon_url;
  std::vector<NotificationAction> actions;
};

// The id a notification's click reports as its action.
inline constexpr std::string_view kDefaultNotificationAction = "default";

// What the server reports when the user acts on a notification.
struct NotificationActivation {
  uint32_t id = 0;
  std::string action;  // kDefaultNotificationAction, or a button's id
  // The token to raise the window with, where the server hands one over.
  std::optional<std::string> activation_token;
};
using NotificationActionHandler = std::function<void(const NotificationActivation&)>;

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Any thread; waits for the server's answer. The server's id for it.
  virtual Result<uint32_t> show(const DesktopNotification& notification) = 0;
  // Any thread.
  virtual Result<> close(uint32_t id) = 0;
  // Main thread: the user clicked a notification (kDefaultNotificationAction)
  // or one of its buttons; the handler runs on the main thread.
  virtual void set_action_handler(NotificationActionHandler handler) = 0;
  // Main thread: one more handler beside that one, for another part of the
  // program's own notifications; every handler hears every click.
  virtual void add_action_handler(NotificationActionHandler handler) = 0;
  // Main thread: the server has closed notification `id` (expired, dismissed,
  // acted on or closed by us); the handler runs on the main thread and hears
  // of every program's notifications.
  virtual void add_closed_handler(std::function<void(uint32_t id)> handler) = 0;
};

}  // namespace varno::platform
