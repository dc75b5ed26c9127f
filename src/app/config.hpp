// The generated context of this program: its configuration, embedded files
// and the policy the app scheme serves them with, all from compiled-in settings.
#pragma once

#include <memory>
#include <string>

#include "bridge/permissions.hpp"
#include "content/asset_table.hpp"
#include "content/scheme.hpp"
#include "shell/context.hpp"

namespace varno::app {

struct GeneratedContext {
  shell::Config config;
  std::shared_ptr<const content::AssetTable> assets;
  content::SchemePolicy scheme_policy;
  bridge::Table permissions;  // what pages may call
};

shell::Config make_config();
// "default-src 'self'; … connect-src <service origin>"
std::string content_security_policy(std::string_view service_origin);
// A table that cannot be made is a fault of the program: the build fails.
Result<GeneratedContext> make_generated_context();

}  // namespace varno::app
