// The feature `notification`: the page's Notification replaced by one that
// shows desktop notifications through the host, with permission always
// granted; a click on a notification brings the main window forward.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/feature.hpp"

namespace varno::desktop {

// `page_script` is the page's Notification replacement, injected into every
// page; `is_service_page(url, service_host)` tells the service's own addresses,
// the only images fetched for a notification. `events_function` names the
// script's window function that fires an event (click, show, close, error) on
// the page's object: called with the object's id and the event's name.
using ServiceAddressTest = std::function<bool(std::string_view url, std::string_view service_host)>;
shell::Feature notification_feature(std::string page_script, ServiceAddressTest is_service_page,
                                  std::string events_function = {});

}  // namespace varno::desktop
