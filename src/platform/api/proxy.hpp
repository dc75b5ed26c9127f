// The proxy the desktop's own network settings name for an address.
#pragma once

#include <optional>
#include <string>

namespace varno::platform {

class ProxyResolver {
 public:
  virtual ~ProxyResolver() = default;
  // Any thread; may block briefly (a PAC script). The proxy's URL, or nothing
  // for a direct connection or when the desktop cannot say.
  virtual std::optional<std::string> proxy_for(const std::string& url) = 0;
};

}  // namespace varno::platform
