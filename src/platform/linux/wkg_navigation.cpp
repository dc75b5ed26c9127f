// Navigation decisions: every navigation action (frames included) and every
// new-window request becomes a NavigationRequest. WebKit lets a policy decision
// be answered later; a scripted new window (the create signal) must be refused
// at once, so its request is answered for the address only.
#include "base/timeline.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

NavigationAction action_of(WebKitWebView* view, WebKitNavigationAction* action, bool new_window) {
  NavigationAction out;
  if (const char* page = webkit_web_view_get_uri(view)) out.page_url = page;
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  if (const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr) out.url = uri;
  out.user_gesture = webkit_navigation_action_is_user_gesture(action) == TRUE;
  out.redirect = webkit_navigation_action_is_redirect(action) == TRUE;
  out.new_window = new_window;
  // WebKitGTK does not tell which frame navigates: main_frame stays unknown.
  return out;
}

// Runs the handler; the answer lands on the main thread, where the decision
// (held by a reference until then) is used or ignored.
void decide(WkgWebView& web, NavigationAction action, WebKitPolicyDecision* decision) {
  WebKitPolicyDecision* held = GObjectPtr<WebKitPolicyDecision>::ref(decision).release();
  GtkLoop* loop = &web.platform().gtk_loop();
  auto deliver = [loop, held](NavigationAnswer a) {
    loop->run_on_main([held, a] {
      if (const auto d = GObjectPtr<WebKitPolicyDecision>::adopt(held)) {
        if (a == NavigationAnswer::Allow) webkit_policy_decision_use(d.get());
        else webkit_policy_decision_ignore(d.get());
      }
    });
  };
  web.navigation_handler()(std::make_shared<NavigationRequest>(std::move(action), deliver));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  auto action = action_of(view, webkit_navigation_policy_decision_get_navigation_action(nav), new_window);
  timeline::mark("navigation " + action.url);
  if (!web->navigation_handler()) {
    // The application has one window: new windows are never opened here.
    if (!new_window) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // An allowed new window still opens nothing: the decision object is ignored
  // and only an external open can come of it.
  decide(*web, std::move(action), new_window ? nullptr : decision);
  if (new_window) webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open skips decide-policy and arrives here.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  if (web->navigation_handler()) decide(*web, action_of(view, action, true), nullptr);
  return nullptr;
}

}  // namespace

void connect_navigation(WebKitWebView* view, WkgWebView& web) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &web);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &web);
}

}  // namespace varno::platform::gtk
