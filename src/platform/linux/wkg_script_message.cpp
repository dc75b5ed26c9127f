// Messages posted by page scripts. WebKitGTK 4.1 does not say which frame
// posted (every frame, a foreign one included, sees the same handler), so the
// message names the top page and leaves the frame unknown.
#include "platform/linux/gtk_internal.hpp"

namespace varno::platform::gtk {
namespace {

struct ChannelLink {
  WkgWebView* web;
  std::string channel;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer link_ptr) {
  auto* link = static_cast<ChannelLink*>(link_ptr);
  if (!link->web->message_handler_) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  ScriptMessage m;
  m.channel = link->channel;
  m.body = text ? text : "";
  g_free(text);
  m.page_url = link->web->url();
  m.webview_label = link->web->label();
  link->web->message_handler_(std::move(m));
}

}  // namespace

void connect_script_messages(WebKitWebView* view, const std::vector<std::string>& channels,
                             WkgWebView& web) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  for (const auto& channel : channels) {
    const std::string signal = "script-message-received::" + channel;
    g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_script_message),
                          new ChannelLink{&web, channel},
                          [](gpointer p, GClosure*) { delete static_cast<ChannelLink*>(p); },
                          static_cast<GConnectFlags>(0));
  }
}

}  // namespace varno::platform::gtk
