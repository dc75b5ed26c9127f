// The generated context's configuration: what the shell and every plugin read
// of the compiled-in settings. Made once per launch by the composition root.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"

namespace varno::shell {

struct Config {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;

  std::string service_host;
  std::string service_origin;  // "https://" + host, no path, no trailing slash
  std::string support_address;
  std::string copyright;

  bool freeze_prototype = false;
  std::vector<std::string> capabilities;

  // Each plugin's settings under its name, and the same as JSON text.
  nlohmann::json plugin_settings;
  std::string plugin_settings_text;

  std::span<const unsigned char> default_icon_rgba;  // 32 x 32 x 4
};

struct Context {
  Config config;
};

}  // namespace varno::shell
