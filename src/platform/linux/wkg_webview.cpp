// The web view of a window and how it is made.
#include "platform/linux/compat/files_to_page.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_print.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {

// Puts a WebKitGTK view behind the program's web view interface and builds such views from a
// window's settings. The wrapper copies the settings' handlers when constructed and keeps a plain
// pointer to the view, taking no reference of its own. detach() clears that pointer; from then on,
// calls that return a Result fail, while the others do nothing or give a neutral value. Each
// interface call checks for the main thread before it touches the pointer.
WkgWebView::WkgWebView(GtkPlatform& platform, const WindowSettings& settings, WebKitWebView* view)
    : label_(settings.label),
      navigation_handler_(settings.on_navigation),
      permission_handler_(settings.on_permission),
      message_handler_(settings.on_script_message),
      load_failure_handler_(settings.on_load_failure),
      page_left_handler_(settings.on_page_left),
      page_loaded_handler_(settings.on_page_loaded),
      response_handler_(settings.on_response),
      download_handler_(settings.on_download),
      service_pages_(settings.service_pages),
      platform_(platform),
      view_(view) {}

std::string WkgWebView::url() const {
  on_main_thread_only();
  if (view_ == nullptr) return {};
  const char* u = webkit_web_view_get_uri(view_);
  // WebKit gives null while no address has been set, and a std::string must not be built from
  // null.
  return u == nullptr ? std::string{} : std::string{u};
}

Result<> WkgWebView::navigate(const std::string& url) {
  on_main_thread_only();
  if (view_ == nullptr) return fail("the web view is gone");
  // This only starts the load: success means WebKit was asked, not that the page arrived.
  webkit_web_view_load_uri(view_, url.c_str());
  return {};
}

Result<> WkgWebView::reload() {
  on_main_thread_only();
  if (view_ == nullptr) return fail("the web view is gone");
  webkit_web_view_reload(view_);
  return {};
}

void WkgWebView::evaluate_script(const std::string& script) {
  on_main_thread_only();
  if (view_ == nullptr) return;
  // The null world means the page's main world. With no callback, a result or an exception in the
  // script is dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WkgWebView::print() {
  on_main_thread_only();
  if (view_ == nullptr) return;
  // The dialog opens in a later task, so the task owns a reference: the view stays valid even if
  // detach() runs or the window goes first. It captures the title too, and not this wrapper.
  auto held = GObjectPtr<WebKitWebView>::ref(view_);
  platform_.gtk_loop().run_on_main([held = std::move(held), title = platform_.texts().dialogs.print_title] {
    show_print_dialog(held.get(), title);
  });
}

double WkgWebView::zoom_level() const {
  on_main_thread_only();
  return view_ == nullptr ? 1.0 : webkit_web_view_get_zoom_level(view_);
}

Result<> WkgWebView::set_zoom_level(double level) {
  on_main_thread_only();
  if (view_ == nullptr) return fail("the web view is gone");
  // Written as a negation so that NaN is refused as well; `level <= 0` would let it through.
  if (!(level > 0)) return fail("a zoom level must be above zero");
  webkit_web_view_set_zoom_level(view_, level);
  return {};
}

WebKitWebView* make_web_view(WebKitWebContext* context, const WindowSettings& settings) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The engine's patterns match the host whatever the port.
  std::vector<std::string> patterns;
  for (const auto& origin : settings.script_origins) patterns.push_back(origin + "/*");
  std::vector<const char*> allow;
  // A separate loop, because growing `patterns` can move short strings and leave earlier pointers
  // dangling. `patterns` must stay unchanged while `allow` is in use; the null added below ends
  // the list for WebKit.
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  // A null `allow_list` means every page, a null `world` the page's main world. The manager keeps
  // its own reference to the script, so ours is dropped at once.
  const auto add = [ucm](const std::string& source, const char* const* allow_list, const char* world = nullptr) {
    WebKitUserScript* script =
        world == nullptr
            ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr)
            : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                               nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  // The message channels below are registered in this same world: when one is named, the page's
  // own scripts don't see them.
  const char* world = settings.script_world.empty() ? nullptr : settings.script_world.c_str();
  if (world != nullptr) {
    for (const auto& source : settings.world_scripts) add(source, patterns.empty() ? nullptr : allow.data(), world);
  }
  for (const auto& source : settings.init_scripts) add(source, patterns.empty() ? nullptr : allow.data());
  for (const auto& source : settings.any_page_scripts) add(source, nullptr);
  compat::add_files_script(ucm);
  for (const auto& channel : settings.message_channels)
    // With a reply: the host settles the page's own promise, no script per answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, channel.c_str(), world);

  // Both properties can be set only at construction. The view comes back with a floating
  // reference, as new GTK widgets do, for its container to take over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  // The view holds its own reference to the manager by now.
  g_object_unref(ucm);
  g_object_set_data_full(G_OBJECT(view), "varno-label", g_strdup(settings.label.c_str()), g_free);
  // Start the page (and with it the web process) before the window is mapped.
  if (!settings.url.empty()) webkit_web_view_load_uri(view, settings.url.c_str());
  return view;
}

}  // namespace varno::platform::gtk
