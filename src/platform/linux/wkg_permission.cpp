// Permission requests, answered when the program decides (perhaps after a
// prompt). WebKitGTK's requests carry no origin and no frame: the request
// names the top page and leaves the requester unknown.
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Geolocation;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::Clipboard;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media) == TRUE;
    const bool video = webkit_user_media_permission_is_for_video_device(media) == TRUE;
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    if (video) return PermissionKind::Camera;
    if (audio) return PermissionKind::Microphone;
  }
  return PermissionKind::Other;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  // No handler: denied, as an unanswered request is.
  PermissionAsk ask;
  ask.kind = kind_of(request);
  if (const char* uri = webkit_web_view_get_uri(view)) ask.page_url = uri;
  // Held until the answer lands on the main thread.
  WebKitPermissionRequest* held = GObjectPtr<WebKitPermissionRequest>::ref(request).release();
  GtkLoop* loop = &web->platform().gtk_loop();
  auto deliver = [loop, held](PermissionAnswer a) {
    loop->run_on_main([held, a] {
      const auto r = GObjectPtr<WebKitPermissionRequest>::adopt(held);
      if (a == PermissionAnswer::Allow) webkit_permission_request_allow(r.get());
      else webkit_permission_request_deny(r.get());
    });
  };
  auto made = std::make_shared<PermissionRequest>(std::move(ask), deliver);
  if (web->permission_handler()) web->permission_handler()(std::move(made));
  return TRUE;
}

}  // namespace

void connect_permissions(WebKitWebView* view, WkgWebView& web) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &web);
}

}  // namespace varno::platform::gtk
