// Custom schemes. The handler runs on the main thread; its answer may come
// from any thread and is always taken back to the main thread through the
// loop, and dropped once the loop has ended (the views are going then).
#include <atomic>
#include <map>
#include <vector>

#include "base/timeline.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/wkg_scheme.hpp"

namespace varno::platform::gtk {
namespace {

// One per registered scheme, on the heap: WebKit hands it back as user data with each request and
// deletes it through the destroy callback given at registration. The loop is borrowed, so it has
// to outlive the entry.
struct SchemeEntry {
  SchemeHandler handler;
  GtkLoop* loop;
};

// Main thread only. It leaves the reference on the request alone; the caller drops that
// afterwards.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  // g_bytes_new copies the body, so the stream does not depend on the response staying alive.
  auto* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(resp, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Append, not replace: a name that occurs twice, such as Set-Cookie, stays two header fields.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The header set alone would leave the page's fetch without a type.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Ends a held request as a connection that failed, which tells its page no
// more than a network error would.
void end_held(WebKitURISchemeRequest* r) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the connection was closed");
  webkit_uri_scheme_request_finish_error(r, error);
  g_error_free(error);
}

// Exactly one of the two may run, and once, since each gives up the same reference: release drops
// the request without an answer because its page has gone, end fails it while the page is still
// there.
struct Held {
  std::function<void()> release;
  std::function<void()> end;
};

// What pages hold open on purpose, by view; only touched on the main thread.
std::multimap<WebKitWebView*, Held>& held_by_view() {
  static std::multimap<WebKitWebView*, Held> held;
  return held;
}

// The request's reference goes to the main thread with the answer, and is let
// go there.
class Pending final : public PendingSchemeRequest {
  using RequestPtr = GObjectPtr<WebKitURISchemeRequest>;

 public:
  Pending(WebKitURISchemeRequest* r, GtkLoop& loop) : request_(RequestPtr::ref(r)), loop_(loop) {}
  ~Pending() override {
    if (!settled_.exchange(true)) {
      // Dropped unanswered: a 500 rather than a page that waits for ever.
      SchemeResponse lost;
      lost.status = 500;
      lost.headers = {{"Content-Type", "text/plain"}};
      lost.body = "the request was never answered";
      send(std::move(lost));
      return;
    }
    if (request_) loop_.run_on_main([r = request_.release()] { RequestPtr::let_go(r); });
  }
  void respond(SchemeResponse response) override {
    if (settled_.exchange(true)) return;
    send(std::move(response));
  }
  void hold(size_t per_page_at_most) override {
    if (settled_.exchange(true)) return;
    loop_.run_on_main([r = RequestPtr::ref(request_.get()).release(), per_page_at_most] {
      const auto request = RequestPtr::adopt(r);
      hold_for_page(
          webkit_uri_scheme_request_get_web_view(request.get()), [request] {},
          [request] { end_held(request.get()); }, per_page_at_most);
    });
  }

 private:
  void send(SchemeResponse response) {
    loop_.run_on_main([r = request_.release(), response = std::move(response)] {
      const auto request = RequestPtr::adopt(r);
      finish(request.get(), response);
    });
  }
  RequestPtr request_;
  GtkLoop& loop_;
  std::atomic<bool> settled_{false};
};

SchemeRequest request_of(WebKitURISchemeRequest* request) {
  SchemeRequest req;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) req.url = uri;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[8192];
    for (;;) {
      // A read may return less than the buffer holds, so only 0 (end) or -1 (error) stops the
      // loop. With full reads, 20000 bytes arrive as 8192, 8192 and 3616.
      const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    // The body stream is handed over with a reference, unlike the headers, which stay the
    // request's.
    g_object_unref(body);
  }
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request)) {
    if (const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "varno-label")))
      req.webview_label = label;
  }
  return req;
}

void on_scheme(WebKitURISchemeRequest* request, gpointer entry_ptr) {
  auto* entry = static_cast<SchemeEntry*>(entry_ptr);
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) timeline::mark(std::string("scheme ") + uri);
  // If the handler lets go of the responder without using it, the destructor of Pending still
  // answers, with the 500.
  entry->handler(request_of(request), Responder(std::make_shared<Pending>(request, *entry->loop)));
}

}  // namespace

Result<> register_scheme(WebKitWebContext* context, GtkLoop& loop, const std::string& name,
                         SchemeOptions options, SchemeHandler handler) {
  auto* entry = new SchemeEntry{std::move(handler), &loop};
  webkit_web_context_register_uri_scheme(context, name.c_str(), &on_scheme, entry,
                                         [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  if (options.secure) webkit_security_manager_register_uri_scheme_as_secure(sm, name.c_str());
  if (options.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, name.c_str());
  return {};
}

void hold_for_page(WebKitWebView* view, std::function<void()> release, std::function<void()> end, size_t at_most) {
  auto& held = held_by_view();
  held.emplace(view, Held{std::move(release), std::move(end)});  // after the view's others: oldest first
  // The new entry is counted too: with a limit of 2, the third makes the count 3 and one is ended;
  // with a limit of 0, the new one itself is ended at once.
  if (held.count(view) <= at_most) return;
  const auto oldest = held.find(view);
  // Moved out and erased before the call, so that a callback that comes back to this map finds it
  // consistent.
  auto ending = std::move(oldest->second.end);
  held.erase(oldest);
  ending();
}

// Run when a view commits a new page. The callbacks are collected and the entries erased first, so
// none runs while the range is being walked. A view that holds nothing gives an empty range.
void release_held_requests(WebKitWebView* view) {
  auto& held = held_by_view();
  auto [first, last] = held.equal_range(view);
  std::vector<std::function<void()>> releases;
  for (auto it = first; it != last; ++it) releases.push_back(std::move(it->second.release));
  held.erase(first, last);
  for (auto& r : releases) r();
}

}  // namespace varno::platform::gtk
