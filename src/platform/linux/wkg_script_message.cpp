// Messages posted to the host, each with the promise the post returned.
// WebKitGTK 4.1 does not say which frame posted: a handler of the page's own
// world is seen by every frame, a foreign one included. Registered in a world
// of its own (the window's script world), it is reached only by the scripts
// injected there, which run in the top frame alone; the message names the top
// page and leaves the frame unknown.
#include <atomic>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_scheme.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

struct ChannelLink {
  WkgWebView* web;
  std::string channel;
};

// Settled on the main thread, where the engine's reply lives; a reply the
// engine gets back unsettled rejects the page's promise itself.
class Reply final : public MessageReply {
  using ReplyPtr = GObjectPtr<WebKitScriptMessageReply>;
  using ContextPtr = GObjectPtr<JSCContext>;

 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view, GtkLoop& loop)
      : reply_(ReplyPtr::ref(reply)), context_(ContextPtr::ref(context)), view_(view), loop_(loop) {}
  ~Reply() override {
    if (settled_.exchange(true)) return;
    settle([](WebKitScriptMessageReply*, JSCContext*) {});
  }
  void resolve(std::string json) override {
    if (settled_.exchange(true)) return;
    settle([json = std::move(json)](WebKitScriptMessageReply* r, JSCContext* c) {
      const auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(c, json.c_str()));  // JSON text has no NUL
      webkit_script_message_reply_return_value(r, value.get());
    });
  }
  void reject(std::string text) override {
    if (settled_.exchange(true)) return;
    settle([text = std::move(text)](WebKitScriptMessageReply* r, JSCContext*) {
      webkit_script_message_reply_return_error_message(r, text.c_str());
    });
  }
  void hold(size_t per_page_at_most) override {
    if (settled_.exchange(true)) return;
    auto* r = ReplyPtr::ref(reply_.get()).release();
    auto* c = ContextPtr::ref(context_.get()).release();
    loop_.run_on_main([view = view_, r, c, per_page_at_most] {
      // Kept until the page goes; let go unsettled, the engine rejects it.
      auto keep = [reply = ReplyPtr::adopt(r), context = ContextPtr::adopt(c)] {};
      hold_for_page(view, keep, keep, per_page_at_most);
    });
    settle([](WebKitScriptMessageReply*, JSCContext*) {});
  }

 private:
  // The references go with the answer to the main thread, and are let go there.
  template <typename Use>
  void settle(Use use) {
    loop_.run_on_main([r = reply_.release(), c = context_.release(), use = std::move(use)] {
      const auto reply = ReplyPtr::adopt(r);
      const auto context = ContextPtr::adopt(c);
      use(reply.get(), context.get());
    });
  }
  ReplyPtr reply_;
  ContextPtr context_;
  WebKitWebView* view_;
  GtkLoop& loop_;
  std::atomic<bool> settled_{false};
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer link_ptr) {
  auto* link = static_cast<ChannelLink*>(link_ptr);
  if (!link->web->message_handler()) return FALSE;
  char* text = jsc_value_to_string(value);
  ScriptMessage m;
  m.channel = link->channel;
  m.body = text ? text : "";
  g_free(text);
  m.page_url = link->web->url();
  m.webview_label = link->web->label();
  m.reply = std::make_shared<Reply>(reply, jsc_value_get_context(value), link->web->native(),
                                    link->web->platform().gtk_loop());
  link->web->message_handler()(std::move(m));
  return TRUE;
}

}  // namespace

void connect_script_messages(WebKitWebView* view, const std::vector<std::string>& channels,
                             WkgWebView& web) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  for (const auto& channel : channels) {
    const std::string signal = "script-message-with-reply-received::" + channel;
    g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_script_message),
                          new ChannelLink{&web, channel},
                          [](gpointer p, GClosure*) { delete static_cast<ChannelLink*>(p); },
                          static_cast<GConnectFlags>(0));
  }
}

}  // namespace varno::platform::gtk
