#include "navigation/policy.hpp"

#include "base/text.hpp"
#include "base/url.hpp"

namespace varno::navigation {
namespace {

struct Parsed {
  std::string scheme;
  std::string host;
  std::string text;  // the normalised address
};

// Read as the web view reads addresses, so that the scheme and host judged
// here are the ones it would load (web hosts in lower case and in their ASCII
// form; another scheme's host kept as it stands).
std::optional<Parsed> parse(std::string_view address) {
  auto u = url::parse(address);
  if (!u) return std::nullopt;
  return Parsed{u->scheme, u->hostname(), u->href()};
}

bool is_service_host(std::string_view host, std::string_view service_host) {
  return host == service_host || (host.starts_with("www.") && host.substr(4) == service_host);
}

NavigationOutcome open_instead(std::string address) {
  return {.load = false, .open = NavigationOutcome::Open::Address, .address = std::move(address)};
}

}  // namespace

NavigationOutcome navigation_policy(std::string_view url, const PolicyHosts& hosts) {
  if (url == kLocationSettingsAddress)
    return {.open = NavigationOutcome::Open::LocationSettings, .address = std::string(url)};
  auto p = parse(url);
  if (!p) return {};
  const bool ours_as_web = hosts.app_served_as_web && p->host == hosts.app_scheme + ".localhost";
  if (p->scheme == "https") {
    if (is_service_host(p->host, hosts.service_host) || ours_as_web) return {.load = true};
    return open_instead(std::move(p->text));
  }
  if (p->scheme == "http") {
    // The service itself is never loaded in the clear.
    if (ours_as_web) return {.load = true};
    return open_instead(std::move(p->text));
  }
  if (p->scheme == hosts.app_scheme) return {.load = p->host == "localhost"};
  if (p->scheme == "mailto" || p->scheme == "tel") return open_instead(std::move(p->text));
  return {};
}

bool is_trusted_origin(std::string_view origin_or_url, std::string_view service_host) {
  auto p = parse(text::utf8_lossy(origin_or_url));
  return p && p->scheme == "https" && is_service_host(p->host, service_host);
}

}  // namespace varno::navigation
