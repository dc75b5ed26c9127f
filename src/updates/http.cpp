/*
 * Performs HTTP GET requests with libcurl, passing the response head and then the body chunks to
 * the caller's handlers, and decides which proxy a request goes through. HttpClient::make checks
 * the options once, and each get then works on a curl handle of its own. A Transfer on get's stack
 * links the two curl callbacks to the handlers and records why a transfer was cut short. The head
 * is held back until the first body bytes or a successful end, so the caller sees the final
 * response and not the redirects before it.
 */
#include "updates/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "updates/url.hpp"

namespace varno::updates {
namespace {

// The once flag makes this harmless to call for every client, from several threads too.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}


// The state of one request. curl holds a bare pointer to it, and it points at get's own arguments,
// so it must not outlive that call.
struct Transfer {
  CURL* curl = nullptr;
  const HeadHandler* on_head = nullptr;
  const ChunkHandler* on_chunk = nullptr;
  HttpResponse response;
  Headers block;  // headers of the response being received
  bool head_delivered = false;
  bool dropped = false;  // the caller did not want the body
  Error chunk_error;
  bool chunk_failed = false;

  // Returns false when the caller drops the body.
  bool deliver_head() {
    // Later calls repeat the first decision, so on_body can ask before each chunk while the
    // handler runs only once.
    if (head_delivered) return !dropped;
    head_delivered = true;
    response.head_received = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.head.status);
    // Copied at this moment: trailer fields that arrive after the body reach the block but not the
    // caller.
    response.head.headers = block;
    dropped = !(*on_head)(response.head);
    return !dropped;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 1xx, a redirect or an authentication round).
    t->block.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so "Host: a:80" gives "Host" and "a:80". The blank line
    // that ends the headers has no colon and is passed over.
    t->block.emplace_back(std::string(text::trim(line.substr(0, colon))), std::string(text::trim(line.substr(colon + 1))));
  }
  // curl takes any other count as a failure and aborts the transfer.
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Returning 0 for a chunk makes curl stop with a write error. The flags in Transfer tell get
  // whether the caller dropped the body or a chunk failed.
  if (!t->deliver_head()) return 0;
  if (auto r = (*t->on_chunk)(std::span<const char>(data, size * count)); !r) {
    t->chunk_error = r.error();
    t->chunk_failed = true;
    return 0;
  }
  return size * count;
}

// The proxy kinds accepted from the options and from the desktop's settings.
bool is_proxy_scheme(const std::string& s) {
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
}

}  // namespace

ProxyChoice proxy_from_environment(std::string_view scheme, const EnvLookup& env) {
  // The first variable that is set and not empty wins, so lower case goes before upper case. An
  // empty variable counts as unset.
  auto first = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* n : names) {
      if (auto v = env(n); v && !v->empty()) return *v;
    }
    return {};
  };
  ProxyChoice c;
  // curl itself ignores the upper-case HTTP_PROXY (a CGI program could get it
  // from a request header). A desktop program has no such request, and users
  // set HTTP_PROXY in upper case as often as any other, so it counts here.
  if (scheme == "https") {
    c.proxy = first({"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http") {
    c.proxy = first({"http_proxy", "HTTP_PROXY"});
  }
  // With https_proxy empty and all_proxy set, an https request uses all_proxy. A scheme other than
  // http and https has only this pair.
  if (c.proxy.empty()) c.proxy = first({"all_proxy", "ALL_PROXY"});
  if (!c.proxy.empty()) c.no_proxy = first({"no_proxy", "NO_PROXY"});
  return c;
}

// The environment goes first, and the system is asked only when it names no proxy. An empty proxy
// in the result means a direct connection.
Result<ProxyChoice> choose_proxy(const std::string& url, const EnvLookup& env, const SystemProxyLookup& system) {
  ProxyChoice c = proxy_from_environment(url_scheme(url), env);
  if (!c.proxy.empty() || !system) return c;
  auto answer = system(url);
  if (!answer || answer->empty()) return c;
  auto proxy = normalize_url(*answer);
  // An answer that cannot be used is an error rather than a silent direct connection past the
  // proxy the user configured.
  if (!proxy || !is_proxy_scheme(url_scheme(*proxy)))
    return fail(fmt::format("the system's proxy setting for {} is not a usable proxy: {}", url, *answer));
  c.proxy = *proxy;
  // Read again here because proxy_from_environment fills no_proxy only when it has found a proxy
  // itself. The user's exceptions thus hold for the system's proxy too.
  for (const char* n : {"no_proxy", "NO_PROXY"}) {
    if (auto v = env(n); v && !v->empty()) {
      c.no_proxy = *v;
      break;
    }
  }
  return c;
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    // The value is copied at once, since a later change to the environment may invalidate getenv's
    // pointer.
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
  };
}

// Gives the first match, whatever the case of the name; later headers of the same name are not
// looked at.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (header_name_equals(k, name)) return v;
  }
  return std::nullopt;
}

bool header_name_equals(std::string_view a, std::string_view b) { return text::ascii_iequals(a, b); }

// The explicit proxy is checked here, so a bad one fails before any request. With no_proxy set it
// is never used, and so not checked either.
Result<HttpClient> HttpClient::make(HttpOptions options, std::string user_agent, EnvLookup env) {
  global_init();
  if (options.proxy && !options.no_proxy) {
    auto url = normalize_url(*options.proxy);
    if (!url) return fail(fmt::format("invalid proxy URL: {}", url.error().text));
    if (!is_proxy_scheme(url_scheme(*url))) return fail(fmt::format("unsupported proxy scheme in {}", *url));
    options.proxy = *url;
  }
  return HttpClient(std::move(options), std::move(user_agent), std::move(env));
}

HttpResponse HttpClient::get(const std::string& url, const Headers& headers, const HeadHandler& on_head,
                             const ChunkHandler& on_chunk) const {
  Transfer t;
  // The handle is released on every way out, the early returns included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    t.response.result = fail("the HTTP client could not be created");
    return t.response;
  }
  t.curl = curl.get();
  t.on_head = &on_head;
  t.on_chunk = &on_chunk;

  curl_slist* list = nullptr;
  // curl copies the text of each header, so the formatted temporary may go at once.
  for (const auto& [k, v] : headers) list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, &curl_slist_free_all);

  // Zeroed so that an empty buffer after the transfer means curl gave no detail of its own.
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps curl from using signals for its timeouts, which would not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes an https request down to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // An eleventh redirect fails the request.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Keeps a proxy's reply to CONNECT away from on_header, which would otherwise take it for a
  // response's headers.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Certificates are checked against the system's store unless a dangerous
  // setting says otherwise.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
  // 2 asks that the certificate names the host; 0 skips that check.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
  if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  // The limit covers the whole transfer, body included, so a large package on a slow line counts
  // against it. Without a timeout there is no such limit.
  if (options_.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));

  // The proxy is always set explicitly (an empty text means none), so curl's
  // own reading of the environment never applies.
  ProxyChoice proxy;
  // Three cases: no_proxy leaves both texts empty, an explicit proxy is used with no exceptions
  // list, and otherwise the environment or the system decides for this URL.
  if (!options_.no_proxy) {
    if (options_.proxy) {
      proxy.proxy = *options_.proxy;
    } else {
      auto chosen = choose_proxy(url, env_, options_.system_proxy);
      if (!chosen) {
        t.response.result = fail(fmt::format("error sending request for url ({}): {}", url, chosen.error().text));
        return t.response;
      }
      proxy = std::move(*chosen);
    }
  }
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    // A response without a body never reached on_body, so its head is delivered now. A status such
    // as 404 also arrives here as a success, and judging it is the caller's part.
    t.deliver_head();
    return t.response;
  }
  // A dropped body and a failed chunk both look like write errors to curl, so they are sorted out
  // before its own message is used. A drop is the caller's wish and sets no error.
  if (t.dropped) return t.response;
  if (t.chunk_failed) {
    t.response.result = std::unexpected(t.chunk_error);
    return t.response;
  }
  const std::string detail = errbuf[0] ? std::string(text::trim(errbuf)) : curl_easy_strerror(rc);
  // Only body bytes deliver the head on a failing transfer, so a break after the headers but
  // before the body is reported as a sending error.
  if (t.head_delivered) {
    t.response.result = fail(fmt::format("error reading the response body of {}: {}", url, detail));
  } else {
    t.response.result = fail(fmt::format("error sending request for url ({}): {}", url, detail));
  }
  return t.response;
}

// Maps a status code to its usual phrase, without looking at what the server sent. The views point
// at literals and stay valid.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Codes not listed, such as 299, give an empty text, which a caller building a message has to
    // allow for.
    default: return "";
  }
}

}  // namespace varno::updates
