// Which addresses the main window loads, which go to the user's own programs,
// and which origins the service's trust (the device location) extends to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varno::navigation {

// The macOS address of the location privacy settings, which the service's
// page may link to; each desktop opens its own equivalent, if it has one.
inline constexpr std::string_view kLocationSettingsAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices";

struct PolicyHosts {
  std::string service_host;  // "varno.app"
  std::string app_scheme;    // "varno"
  // Whether this platform serves the app scheme's pages as http(s) under
  // "<app scheme>.localhost" too. Where it does not, that host is whatever
  // another local account answers on it: a site like any other.
  bool app_served_as_web = false;
};

struct NavigationOutcome {
  enum class Open { Nothing, Address, LocationSettings };
  bool load = false;
  Open open = Open::Nothing;
  std::string address;  // what to open: the address as the URL parser writes it back
  friend bool operator==(const NavigationOutcome&, const NavigationOutcome&) = default;
};

// The decision for one navigation of the main window, frames and new-window
// requests included. `url` is the address as the web view normalised it.
NavigationOutcome navigation_policy(std::string_view url, const PolicyHosts& hosts);

// Whether a page of `origin_or_url` is the service's own: https, the service
// host or its "www." form, any port.
bool is_trusted_origin(std::string_view origin_or_url, std::string_view service_host);

}  // namespace varno::navigation
