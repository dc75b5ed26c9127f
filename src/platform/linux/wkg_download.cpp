// Downloads. The view's response decisions say which responses become
// downloads; the context tells of every download, whichever view started it,
// and the view that did decides. The destination is given later (after the
// save dialog): the engine holds the download until then.
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

// Keys for data hung on GObjects: the first leads from a view to its WkgWebView, the second from a
// download to its Job. The context's signal brings neither, so on_download_started finds the
// view's side through the first.
constexpr const char* kWebKey = "varno-web";
constexpr const char* kJobKey = "varno-download";

// What one download carries from signal to signal.
struct Job {
  // Copied at the start, like the names below, so that the later signals work from the job alone,
  // even if the view has moved to another page by then.
  DownloadHandler handler;
  GtkLoop* loop = nullptr;
  std::string page_url;
  std::string document_name;
  DownloadEventHandler on_event;  // set with the destination
  // Set once a destination is given; until then report tells nothing, as nobody is listening yet.
  bool placed = false;
  // Final: no further event is reported, and a destination that arrives later is not used.
  bool ended = false;
};

// Null when the download carries no job; callers have to allow for that.
Job* job_of(WebKitDownload* download) { return static_cast<Job*>(g_object_get_data(G_OBJECT(download), kJobKey)); }

gboolean on_response(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  // FALSE leaves other kinds of decision, and views without a response handler, to the engine's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !web->response_handler()) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
  ResponseInfo info;
  if (const char* uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr) info.url = uri;
  if (const char* page = webkit_web_view_get_uri(view)) info.page_url = page;
  info.main_resource = webkit_response_policy_decision_is_main_frame_main_resource(rd) == TRUE;
  info.displayable = webkit_response_policy_decision_is_mime_type_supported(rd) == TRUE;
  // A response that did not come over HTTP may have no headers; the disposition then stays empty.
  if (SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr)
    if (const char* cd = soup_message_headers_get_one(headers, "Content-Disposition")) info.content_disposition = cd;
  // The handler answers at once, and each answer settles the decision. Download makes the engine
  // start one, which then arrives in on_download_started.
  switch (web->response_handler()(info)) {
    case ResponseAnswer::Show:
      webkit_policy_decision_use(decision);
      break;
    case ResponseAnswer::Download:
      webkit_policy_decision_download(decision);
      break;
    case ResponseAnswer::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

void report(Job* job, const DownloadEvent& e) {
  if (job == nullptr || !job->placed || job->ended) return;
  // Marked before the callback runs, so the first event that is not progress is also the last.
  // After a failure the engine still signals "finished", and that one stops at the check above.
  if (e.kind != DownloadEventKind::Progress) job->ended = true;
  if (job->on_event) job->on_event(e);
}

void on_received(WebKitDownload* download, guint64, gpointer) {
  DownloadEvent e;
  // The total so far; the signal's own argument is only the size of the newest piece and is not
  // used.
  e.received = webkit_download_get_received_data_length(download);
  e.fraction = webkit_download_get_estimated_progress(download);
  report(job_of(download), e);
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadEvent e{.kind = DownloadEventKind::Failed};
  e.received = webkit_download_get_received_data_length(download);
  // Error codes have meaning only within their domain, so the domain is compared first.
  e.cancelled = error != nullptr && error->domain == WEBKIT_DOWNLOAD_ERROR &&
                error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER;
  if (error != nullptr) e.error = error->message;
  report(job_of(download), e);
  // Needed although report sets it too: without a destination report returns early, and the answer
  // still to come must find the job ended.
  if (Job* job = job_of(download)) job->ended = true;
}

// After a failure too; then the failure has been told already.
void on_finished(WebKitDownload* download, gpointer) {
  DownloadEvent e{.kind = DownloadEventKind::Finished};
  e.received = webkit_download_get_received_data_length(download);
  e.fraction = 1;
  report(job_of(download), e);
  if (Job* job = job_of(download)) job->ended = true;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Job* started = job_of(download);
  // A download without a job is left to the engine's default.
  if (started == nullptr) return FALSE;
  DownloadInfo info;
  if (WebKitURIRequest* req = webkit_download_get_request(download))
    if (const char* uri = webkit_uri_request_get_uri(req)) info.url = uri;
  info.page_url = started->page_url;
  info.document_name = started->document_name;
  if (suggested != nullptr) info.suggested_name = suggested;
  // Held until the answer lands on the main thread.
  WebKitDownload* held = GObjectPtr<WebKitDownload>::ref(download).release();
  GtkLoop* loop = started->loop;
  // The reference in held is given up by the adopt inside, so deliver must run exactly once: if it
  // never runs the download is kept alive, and a second run would release a reference it does not
  // own.
  auto deliver = [loop, held](std::optional<DownloadDestination> d) {
    loop->run_on_main([held, d = std::move(d)] {
      const auto owner = GObjectPtr<WebKitDownload>::adopt(held);
      WebKitDownload* chosen = owner.get();
      Job* job = job_of(chosen);
      if (job == nullptr || job->ended) {
        // It failed while the user chose: the chooser hears it as a failure.
        if (d && d->on_event) d->on_event(DownloadEvent{.kind = DownloadEventKind::Failed});
      } else {
        // No destination means the download is not wanted. It was never placed, so the cancelling
        // is not reported to anyone.
        if (!d) {
          job->ended = true;
          webkit_download_cancel(chosen);
        } else {
          // Both are set before the destination, because data may flow from then on and report
          // drops whatever comes before placed.
          job->on_event = d->on_event;
          job->placed = true;
          // Never over a file that is there: the program names a fresh one.
          webkit_download_set_allow_overwrite(chosen, FALSE);
          webkit_download_set_destination(chosen, d->file.c_str());
        }
      }
    });
  };
  // The request is shared, so the handler may keep it and answer long after this signal has
  // returned.
  started->handler(std::make_shared<DownloadRequest>(std::move(info), deliver));
  return TRUE;
}

// The name of the document `view` shows: its response's own, else the last
// part of its address's path.
std::string document_name(WebKitWebView* view) {
  WebKitWebResource* main = webkit_web_view_get_main_resource(view);
  if (main == nullptr) return {};
  if (WebKitURIResponse* response = webkit_web_resource_get_response(main)) {
    const char* given = webkit_uri_response_get_suggested_filename(response);
    if (given != nullptr && *given != '\0') return given;
  }
  const char* uri = webkit_web_resource_get_uri(main);
  // The path stays percent-encoded until it has been split, so an escaped slash is not taken for a
  // separator: "/docs/a%2Fb.pdf" gives "a%2Fb.pdf", and only then "a/b.pdf".
  GUri* parsed = uri != nullptr ? g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr) : nullptr;
  if (parsed == nullptr) return {};
  const std::string_view path = g_uri_get_path(parsed);
  // Copied out, since path points into parsed, which is freed next. For "/reports/x.pdf" the last
  // slash is at 8 and the name starts at 9; a path ending in a slash gives an empty name, and one
  // without a slash is taken whole.
  const std::string last(path.substr(path.rfind('/') + 1));
  g_uri_unref(parsed);
  // Gives null for a malformed escape, which ends as an empty name.
  char* name = g_uri_unescape_string(last.c_str(), nullptr);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // Null for a download that no view started, and for a view that never went through
  // connect_downloads.
  auto* web = view != nullptr ? static_cast<WkgWebView*>(g_object_get_data(G_OBJECT(view), kWebKey)) : nullptr;
  // Only a view of ours with someone to decide starts a download.
  if (web == nullptr || !web->download_handler()) {
    webkit_download_cancel(download);
    return;
  }
  auto* job = new Job{.handler = web->download_handler(), .loop = &web->platform().gtk_loop()};
  if (const char* page = webkit_web_view_get_uri(view)) job->page_url = page;
  job->document_name = document_name(view);
  // The download owns the job and deletes it when it goes itself, so no handler may free it. It is
  // attached before the signals are connected, so each of them finds it.
  g_object_set_data_full(G_OBJECT(download), kJobKey, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void connect_downloads(WebKitWebView* view, WkgWebView& web) {
  // The view does not own web, which must outlive the view's use of this pointer.
  g_object_set_data(G_OBJECT(view), kWebKey, &web);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_response), &web);
}

// Meant to be called once per context: a second connection would handle every download twice,
// replacing its job and doubling its signals.
void connect_download_starts(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace varno::platform::gtk
