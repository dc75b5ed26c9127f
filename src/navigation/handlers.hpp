// The policy and the location trust as the main window's web view asks them.
#pragma once

#include <string>

#include "navigation/policy.hpp"
#include "navigation/texts.hpp"
#include "platform/api/navigation.hpp"
#include "platform/api/opener.hpp"
#include "platform/api/permission.hpp"
#include "shell/feature.hpp"

namespace varno::navigation {

// Answers every navigation request (frames and new windows included) by the
// policy, handing what it opens to `opener`; failures to open are dropped.
platform::NavigationHandler navigation_handler(PolicyHosts hosts, platform::Opener& opener);

// Grants the device location to the service's own pages without a prompt and
// denies it to every other origin; every other permission is denied.
platform::PermissionHandler permission_handler(std::string service_host);

// The feature `navigation`: owns every window's navigation decisions (the
// policy, with the service host and the app scheme `app_scheme` kept in the
// window) and its page permissions (page_permissions, asking in `language`).
shell::Feature navigation_feature(std::string app_scheme, Language language);

}  // namespace varno::navigation
