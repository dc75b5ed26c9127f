// The plugin `notification`: the page's Notification replaced by one that
// shows desktop notifications through the host, with permission always
// granted; a click on a notification brings the main window forward.
#pragma once

#include <string>

#include "shell/plugin.hpp"

namespace varno::desktop {

// `page_script` is the page's Notification replacement, injected into every page.
shell::Plugin notification_plugin(std::string page_script);

}  // namespace varno::desktop
