#include "updates/url.hpp"

#include "base/url.hpp"

namespace varno::updates {

Result<std::string> normalize_url(std::string_view text) {
  // Read as a browser's address bar reads it: spaces around the address go, and
  // characters that may not stand in a URL are percent-encoded, not refused.
  auto u = url::parse(text);
  if (!u) return error_of(u);
  return u->href();
}

std::string url_scheme(std::string_view normalized) {
  auto u = url::parse(normalized);
  return u ? u->scheme : std::string();
}

}  // namespace varno::updates
