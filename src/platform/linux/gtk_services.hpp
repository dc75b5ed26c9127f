// The desktop's services behind the seam, one file each.
#pragma once

#include <memory>

#include "platform/api/platform.hpp"

namespace varno::platform::gtk {

class GtkLoop;
class GtkPlatform;

// gio_proxy.cpp: the desktop's proxy settings.
std::unique_ptr<ProxyResolver> make_proxy_resolver();
// gio_opener.cpp: the user's own programs.
std::unique_ptr<Opener> make_opener();
// notifications.cpp: the freedesktop notification service on the session bus.
std::unique_ptr<Notifications> make_notifications(GtkLoop& loop, const PlatformOptions& options);
// gtk_dialogs.cpp: GTK's native file chooser and a message dialog.
std::unique_ptr<Dialogs> make_dialogs(GtkPlatform& platform);
// gio_appearance.cpp: the desktop's colour scheme followed while it lives.
std::shared_ptr<void> watch_color_scheme();

}  // namespace varno::platform::gtk
