// Loads that fail under the page: the engine's error page is replaced by the
// program's own answer. A load cancelled by a newer one, or refused by the
// navigation decision, is no failure.
#include "base/timeline.hpp"
#include "platform/linux/wkg_scheme.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

// What the view's load signals share; the view owns it.
struct LoadWatch {
  WkgWebView* web;
  bool failed = false;  // the main load under way has failed
};

void report(WkgWebView& web, LoadFailure::Kind kind, const char* uri) {
  web.load_failure_handler()(LoadFailure{kind, uri != nullptr ? uri : ""});
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer watch_ptr) {
  auto* watch = static_cast<LoadWatch*>(watch_ptr);
  auto* web = watch->web;
  // Cancelled and refused loads too: none of them is a page that loaded.
  watch->failed = true;
  if (!web->load_failure_handler() || error == nullptr) return FALSE;
  if (error->domain == WEBKIT_POLICY_ERROR) return FALSE;
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return FALSE;
  // A download ends its page load this way; it is no failure of the page.
  if (error->domain == WEBKIT_DOWNLOAD_ERROR) return FALSE;
  report(*web, LoadFailure::Kind::Network, uri);
  return TRUE;
}

gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer watch_ptr) {
  auto* watch = static_cast<LoadWatch*>(watch_ptr);
  auto* web = watch->web;
  watch->failed = true;
  if (!web->load_failure_handler()) return FALSE;
  report(*web, LoadFailure::Kind::Tls, uri);
  return TRUE;
}

void on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer watch_ptr) {
  auto* web = static_cast<LoadWatch*>(watch_ptr)->web;
  if (web->load_failure_handler()) report(*web, LoadFailure::Kind::ProcessGone, webkit_web_view_get_uri(view));
}

// A new page replaces the old one: what the old page's calls held open goes
// with it, so a page that keeps making held calls costs nothing after it.
// The engine ends a failed load with "finished" too, right after "failed".
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer watch_ptr) {
  auto* watch = static_cast<LoadWatch*>(watch_ptr);
  auto* web = watch->web;
  if (event == WEBKIT_LOAD_STARTED) watch->failed = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    release_held_requests(view);
    web->page_left();
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    const bool failed = watch->failed;
    watch->failed = false;
    const char* uri = webkit_web_view_get_uri(view);
    if (!failed && web->page_loaded_handler() && uri != nullptr) web->page_loaded_handler()(uri);
  }
#ifdef VARNO_TIMELINE
  static constexpr const char* kEvents[] = {"load-started ", "load-redirected ", "load-committed ", "load-finished "};
  const char* uri = webkit_web_view_get_uri(view);
  timeline::mark(std::string(kEvents[event]) + (uri != nullptr ? uri : ""));
#endif
}

}  // namespace

void connect_load_failures(WebKitWebView* view, WkgWebView& web) {
  auto* watch = new LoadWatch{&web};
  g_object_set_data_full(G_OBJECT(view), "varno-load-watch", watch,
                         [](gpointer p) { delete static_cast<LoadWatch*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), watch);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), watch);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), watch);
}

}  // namespace varno::platform::gtk
