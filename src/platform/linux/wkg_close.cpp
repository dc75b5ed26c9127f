// Closing asks the page first, as a browser does. A page with an unsent draft
// holds its beforeunload question, which the user answers in the program's own
// leave-page dialog (wkg_dialogs.cpp); the window goes, or the program quits,
// only once the page lets go. A page whose process no longer answers, or is
// gone, cannot hold the window: the user would have no way out but a kill.
#include "base/timeline.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/linux/wkg_close.hpp"

namespace varno::platform::gtk {
namespace {

constexpr const char* kWindowKey = "varno-closing-window";

GtkWindowImpl* window_of(WebKitWebView* view) {
  return static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), kWindowKey));
}

// The engine's answer to a try-close: the page has let go. A page's own
// window.close() arrives here too; with no close asked for it changes nothing,
// so no page can end the program by itself.
void on_close(WebKitWebView* view, gpointer) {
  timeline::mark("page-close-signal");
  if (GtkWindowImpl* w = window_of(view); w != nullptr && w->closing()) w->page_let_go();
}

void on_responsive(WebKitWebView* view, GParamSpec*, gpointer) {
  timeline::mark(webkit_web_view_get_is_web_process_responsive(view) ? "page-responsive" : "page-unresponsive");
  GtkWindowImpl* w = window_of(view);
  if (w != nullptr && w->closing() && webkit_web_view_get_is_web_process_responsive(view) == FALSE)
    w->page_let_go();
}

void on_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (GtkWindowImpl* w = window_of(view); w != nullptr && w->closing()) w->page_let_go();
}

}  // namespace

void connect_close(WebKitWebView* view, GtkWindowImpl& window) {
  g_object_set_data(G_OBJECT(view), kWindowKey, &window);
  g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), nullptr);
}

void disconnect_close(WebKitWebView* view) {
  // The view may outlive its window for a moment (a print job holds it).
  if (view != nullptr) g_object_set_data(G_OBJECT(view), kWindowKey, nullptr);
}

// The user's "leave" is the page letting go, whether or not the engine's own
// close follows: with a second close asked while the page was still busy with
// the first question, the engine was seen to send none, and the window stayed
// with nothing left to ask. Later, out of the dialog's answer, which the
// window's going would otherwise destroy under it.
void page_leaves(WebKitWebView* view) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer view_ptr) -> gboolean {
        auto* v = static_cast<WebKitWebView*>(view_ptr);
        if (GtkWindowImpl* w = window_of(v); w != nullptr && w->closing()) w->page_let_go();
        return G_SOURCE_REMOVE;
      },
      GObjectPtr<WebKitWebView>::ref(view).release(), GObjectPtr<WebKitWebView>::let_go);
}

void page_stays(WebKitWebView* view) {
  if (GtkWindowImpl* w = window_of(view); w != nullptr && w->closing()) w->page_stayed();
}

void GtkWindowImpl::ask_page_to_close(bool quitting) {
  if (window_ == nullptr) return;
  const bool asked = closing_ != Closing::Idle;
  if (quitting) closing_ = Closing::Quit;
  else if (!asked) closing_ = Closing::Window;
  WebKitWebView* view = webview_.native();
  if (view == nullptr || webkit_web_view_get_is_web_process_responsive(view) == FALSE) {
    page_let_go();
    return;
  }
  // The page is answering, or its question is on screen: asking again would
  // only ask the user twice.
  if (asked) {
    timeline::mark("close-asked-again");
    return;
  }
  timeline::mark(quitting ? "close-asked quit" : "close-asked window");
  // The engine may answer at once, and a window may be gone by then.
  webkit_web_view_try_close(view);
}

void GtkWindowImpl::page_let_go() {
  timeline::mark("page-let-go");
  const Closing what = closing_;
  closing_ = Closing::Idle;
  if (window_ == nullptr) return;
  if (what == Closing::Quit) {
    webview_.platform().page_let_go_for_quit();
    return;
  }
  emit({.kind = WindowEventKind::CloseRequested});
  if (on_close_ && on_close_() == CloseAnswer::Keep) return;
  // Last: destroying the window may take this object with it.
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkWindowImpl::page_stayed() {
  timeline::mark("page-stayed");
  const bool quitting = closing_ == Closing::Quit;
  closing_ = Closing::Idle;
  if (quitting) webview_.platform().quit_cancelled();
}

void GtkPlatform::quit_asking_pages() {
  if (windows_.empty()) {
    (void)loop_.request_exit(0);
    return;
  }
  quit_pending_ = true;
  // A window may go while its page is asked; ask from a copy.
  auto all = windows_;
  for (auto& [_, w] : all) w->ask_page_to_close(true);
}

void GtkPlatform::page_let_go_for_quit() {
  if (!quit_pending_) return;
  for (const auto& [_, w] : windows_)
    if (w->closing()) return;
  quit_pending_ = false;
  (void)loop_.request_exit(0);
}

void GtkPlatform::quit_cancelled() {
  quit_pending_ = false;
  // One page stays: the others' windows stay too, as nothing has gone yet.
  for (const auto& [_, w] : windows_) w->forget_quit();
}

}  // namespace varno::platform::gtk
