// The updater's HTTP client on libcurl: one GET at a time, headers first, then
// the body chunk by chunk, with the proxy chosen from the environment by rules
// of our own (see proxy_from_environment).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace varno::updates {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The desktop's proxy settings: the proxy URL to reach `url` through, or
// nothing for a direct connection. Asked on the requesting thread, once per
// request, and only when no proxy variable of the environment applies (those
// are the user's word for this one program and win).
using SystemProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

struct HttpOptions {
  Headers headers;  // extra headers of every request (none in the application)
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;  // one proxy for every scheme
  bool no_proxy = false;             // no proxy at all, whatever the environment says
  SystemProxyLookup system_proxy;    // empty: the environment alone decides
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // Only tests set this: a private trust anchor in place of the system's store.
  std::optional<std::filesystem::path> ca_file;
};

struct ProxyChoice {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // hosts that bypass it, in curl's NO_PROXY syntax
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;
// The lower-case spelling wins over the upper-case one; ALL_PROXY serves any
// scheme that has no variable of its own. Empty values count as unset.
ProxyChoice proxy_from_environment(std::string_view scheme, const EnvLookup& env);
// The proxy for one request: the environment's when a variable names one for
// the scheme, else the system's (with the environment's NO_PROXY exceptions
// still honoured), else none. Fails on a system answer that is no usable proxy.
Result<ProxyChoice> choose_proxy(const std::string& url, const EnvLookup& env, const SystemProxyLookup& system);
EnvLookup process_environment();

struct ResponseHead {
  long status = 0;
  Headers headers;  // of the final response, in arrival order
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  bool head_received = false;  // false: sending failed (connection, TLS, timeout)
  ResponseHead head;
  Result<> result;  // the send or read error
};

// Receives the head once it is final; returning false drops the body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Receives each body chunk; an error ends the transfer with it.
using ChunkHandler = std::function<Result<>(std::span<const char>)>;

class HttpClient {
 public:
  // Fails on a configured proxy that is not a usable proxy URL.
  static Result<HttpClient> make(HttpOptions options, std::string user_agent, EnvLookup env);

  HttpResponse get(const std::string& url, const Headers& headers, const HeadHandler& on_head,
                   const ChunkHandler& on_chunk) const;

 private:
  HttpClient(HttpOptions o, std::string ua, EnvLookup env)
      : options_(std::move(o)), user_agent_(std::move(ua)), env_(std::move(env)) {}
  HttpOptions options_;
  std::string user_agent_;
  EnvLookup env_;
};

// The standard phrase of a status code ("Not Found"), "" when it has none.
std::string_view reason_phrase(long status);

bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace varno::updates
