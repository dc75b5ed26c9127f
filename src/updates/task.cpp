/*
 * Runs the update steps in order, from settings to check to download, and wraps the result in a
 * ParkedUpdate that can later be verified and installed.
 */
#include "updates/task.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace varno::updates {

Result<> ParkedUpdate::verify() { return verify_package(package_, update_); }

Result<> ParkedUpdate::install(bool may_escalate) {
  InstallEnvironment env = env_;
  // Set on a copy, so the permission holds for this call only and a later attempt can pass another
  // value.
  env.may_escalate = may_escalate;
  return updates::install(update_, package_, env);
}

std::unique_ptr<ParkedUpdate> find_update(const UpdateTaskInputs& in) {
  auto settings = parse_updater_settings(in.feature_settings);
  // The section must hold a `pubkey` to parse at all, even though in.pubkey replaces it next.
  if (!settings) return nullptr;
  settings->pubkey = std::string(text::trim(in.pubkey));

  auto current = Version::parse(in.current_version);
  if (!current) return nullptr;
  CheckerEnvironment env;
  env.current_version = std::move(*current);
  env.executable = in.executable;
  env.http = in.http;
  if (in.system_proxy) env.http.system_proxy = in.system_proxy;
  auto checker = make_checker(*settings, std::vector<std::string>{in.endpoint}, std::move(env));
  if (!checker) return nullptr;

  auto found = check(*checker);
  // A failed check and a check that found no update both end here.
  if (!found || !*found) return nullptr;
  auto bytes = download(**found, nullptr, nullptr);
  if (!bytes) return nullptr;

  InstallEnvironment install_env;
  install_env.processes = in.processes;
  return std::make_unique<ParkedUpdate>(std::move(**found), std::move(*bytes), std::move(install_env));
}

}  // namespace varno::updates
