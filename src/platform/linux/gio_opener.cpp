// The user's own programs through GIO: the default handler of an address's
// scheme (the desktop's mimeapps.list), or an application by its desktop id.
// GIO builds no argument vector from the address, so nothing in it can be
// read as an option of a launcher.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/linux/gtk_services.hpp"
#include "platform/linux/gtk_threads.hpp"
#include "platform/posix/message_language.hpp"

namespace varno::platform::gtk {
namespace {

Result<> launched(gboolean ok, GError* error, std::string_view launcher) {
  if (ok) return {};
  std::string why = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return fail(fmt::format("{}: {}", launcher, why));
}

// The user's programs start in the desktop's environment, not in the one our
// own catalogues were switched by.
GAppLaunchContext* desktop_launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& change : desktop_environment()) {
    if (change.value)
      g_app_launch_context_setenv(context, change.name.c_str(), change.value->c_str());
    else
      g_app_launch_context_unsetenv(context, change.name.c_str());
  }
  return context;
}

// The desktops whose settings have a location panel, by desktop id.
constexpr const char* kLocationPanels[] = {"gnome-location-panel.desktop"};

class GioOpener final : public Opener {
 public:
  Result<> open(const std::string& address, const std::optional<std::string>& application) override {
    on_main_thread_only();
    GError* error = nullptr;
    if (!application) {
      GAppLaunchContext* context = desktop_launch_context();
      const gboolean ok = g_app_info_launch_default_for_uri(address.c_str(), context, &error);
      g_object_unref(context);
      return launched(ok, error, "the default handler");
    }
    // An id names an installed desktop file, never a path or a command.
    if (application->find('/') != std::string::npos || !application->ends_with(".desktop"))
      return fail(fmt::format("not a desktop-file id: {}", *application));
    GDesktopAppInfo* info = g_desktop_app_info_new(application->c_str());
    if (info == nullptr) return fail(fmt::format("no application {}", *application));
    GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
    GAppLaunchContext* context = desktop_launch_context();
    const gboolean ok = g_app_info_launch_uris(G_APP_INFO(info), &uris, context, &error);
    g_object_unref(context);
    g_object_unref(info);
    return launched(ok, error, *application);
  }

  Result<> open_location_settings() override {
    on_main_thread_only();
    for (const char* id : kLocationPanels) {
      GDesktopAppInfo* info = g_desktop_app_info_new(id);
      if (info == nullptr) continue;
      GError* error = nullptr;
      GAppLaunchContext* context = desktop_launch_context();
      const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, context, &error);
      g_object_unref(context);
      g_object_unref(info);
      return launched(ok, error, id);
    }
    return fail("this desktop has no location settings");
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace varno::platform::gtk
