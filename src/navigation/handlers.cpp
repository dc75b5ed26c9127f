/*
 * Turns the address policy and the origin check into answers for the web view's requests, and
 * bundles them as a feature. A navigation request is judged by its address, what belongs elsewhere
 * is handed to the opener, and the request is then allowed or denied. The feature holds factories
 * that take the service host, opener and dialogs from the App they are given.
 */
#include "navigation/handlers.hpp"

#include "navigation/downloads.hpp"
#include "navigation/media.hpp"
#include "shell/app.hpp"

namespace varno::navigation {

platform::NavigationHandler navigation_handler(PolicyHosts hosts, platform::Opener& opener) {
  // The opener is captured by reference, so it must outlive the returned handler; the hosts are
  // owned by it.
  return [hosts = std::move(hosts), &opener](std::shared_ptr<platform::NavigationRequest> request) {
    // Downloads come first: what a service page made is no page to refuse
    // yet. Shown, its response is refused (see response_decision).
    const auto& action = request->action();
    // A new-window request for a blob: address skips this branch; the policy then neither loads
    // nor opens it, so it is denied.
    if (!action.new_window && page_made_address(action.url, action.page_url, hosts.service_host)) {
      request->answer(platform::NavigationAnswer::Allow);
      return;
    }
    const auto outcome = navigation_policy(request->action().url, hosts);
    switch (outcome.open) {
      case NavigationOutcome::Open::Address:
        (void)opener.open(outcome.address, std::nullopt);
        break;
      case NavigationOutcome::Open::LocationSettings:
        (void)opener.open_location_settings();
        break;
      case NavigationOutcome::Open::Nothing:
        break;
    }
    // Opening outside and loading here exclude each other: a mailto: link has load false, so it is
    // opened above and denied here.
    request->answer(outcome.load ? platform::NavigationAnswer::Allow : platform::NavigationAnswer::Deny);
  };
}

platform::PermissionHandler permission_handler(std::string service_host) {
  return [host = std::move(service_host)](std::shared_ptr<platform::PermissionRequest> request) {
    const auto& ask = request->ask();
    bool trusted = ask.kind == platform::PermissionKind::Geolocation && is_trusted_origin(ask.page_url, host);
    // Where the engine names the asking frame, it must be the service's too.
    if (ask.requester_origin) trusted = trusted && is_trusted_origin(*ask.requester_origin, host);
    request->answer(trusted ? platform::PermissionAnswer::Allow : platform::PermissionAnswer::Deny);
  };
}

shell::Feature navigation_feature(std::string app_scheme, Language language) {
  shell::Feature f;
  f.name = "navigation";
  f.decisions.navigation = [app_scheme](shell::App& app) {
    // The third field of PolicyHosts keeps its default, false: with app scheme "varno", an http
    // address on varno.localhost goes to the opener instead of loading.
    return navigation_handler({app.config().service_host, app_scheme}, app.platform().opener());
  };
  f.decisions.permission = [language](shell::App& app) {
    return page_permissions(app.config().service_host, app.platform().dialogs(), language);
  };
  return f;
}

}  // namespace varno::navigation
