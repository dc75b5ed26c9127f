// The desktop's proxy settings through GIO's resolver (GNOME's settings, the
// environment, or a PAC script, whichever the desktop uses).
#include <gio/gio.h>

#include "platform/linux/gtk_services.hpp"

namespace varno::platform::gtk {
namespace {

class GioProxyResolver final : public ProxyResolver {
 public:
  std::optional<std::string> proxy_for(const std::string& url) override {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (resolver == nullptr) return std::nullopt;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
    if (proxies == nullptr) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    // The first the resolver names is the one to use; "direct://" means none.
    std::optional<std::string> out;
    if (proxies[0] != nullptr && g_strcmp0(proxies[0], "direct://") != 0) out = proxies[0];
    g_strfreev(proxies);
    return out;
  }
};

}  // namespace

std::unique_ptr<ProxyResolver> make_proxy_resolver() { return std::make_unique<GioProxyResolver>(); }

}  // namespace varno::platform::gtk
