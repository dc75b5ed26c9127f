// The plugin `notification`: the page's Notification replaced by one that
// shows desktop notifications through the host, with permission always
// granted; a click on a notification brings the main window forward.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/plugin.hpp"

namespace varno::desktop {

// `page_script` is the page's Notification replacement, injected into every
// page; `is_service_page(url, service_host)` tells the service's own addresses,
// the only images fetched for a notification.
using ServiceAddressTest = std::function<bool(std::string_view url, std::string_view service_host)>;
shell::Plugin notification_plugin(std::string page_script, ServiceAddressTest is_service_page);

}  // namespace varno::desktop
