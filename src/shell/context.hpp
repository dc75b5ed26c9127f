// The generated context's configuration: what the shell and every feature read
// of the compiled-in settings. Made once per launch by the composition root.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varno::shell {

struct Config {
  std::string product_name;
  std::string version_text;
  std::string identifier;

  std::string service_host;
  std::string support_address;
  std::string copyright;

  // Each feature's settings under its name, as JSON text.
  std::string feature_settings;

  std::span<const unsigned char> default_icon_rgba;  // 32 x 32 x 4
};

struct Context {
  Config config;
};

}  // namespace varno::shell
