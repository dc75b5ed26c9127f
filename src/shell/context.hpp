// The generated context: the configuration compiled into the program, created
// once per launch on its own short-lived thread and handed to the builder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text.hpp"
#include "updates/semver.hpp"

namespace varno::content {
class AssetTable;
}

namespace varno::shell {

struct Config {
  std::string product_name;
  std::string version_text;
  updates::Version version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;

  std::string service_host;
  std::string service_origin;  // "https://" + host, no path, no trailing slash
  std::string support_address;
  std::string copyright;

  // Policy for what the app scheme serves, and which directives it may extend.
  std::string content_security_policy;
  bool csp_modify_script_src = true;
  bool csp_modify_style_src = true;
  bool freeze_prototype = false;
  std::vector<std::string> capabilities;

  std::string update_pubkey;             // as compiled in
  nlohmann::json plugin_settings;        // {"updater":{"pubkey":...}}
  std::string plugin_settings_text;      // the same, as JSON text

  std::span<const unsigned char> default_icon_rgba;  // 32 x 32 x 4
};

struct Context {
  Config config;
  std::shared_ptr<const content::AssetTable> assets;  // filled by the startup sequence
};

// Builds every value of the configuration from the compiled-in settings.
Config make_config();

// Leading and trailing white space removed (space, tab, CR, LF, VT, FF).
inline std::string trim(std::string_view t) { return std::string(text::trim(t)); }

}  // namespace varno::shell
