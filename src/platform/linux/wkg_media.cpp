// Camera and microphone. Pages may ask for them (the service's voice input
// needs the microphone); whether one gets them is the program's permission
// decision. Only the end-to-end bed's build has mock devices to capture from:
// the bed's machine has none, and a user's build never pretends to.
#include "platform/linux/wkg_view_signals.hpp"

namespace varno::platform::gtk {

void configure_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
#ifdef VARNO_E2E_MOCK_CAPTURE
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
}

}  // namespace varno::platform::gtk
