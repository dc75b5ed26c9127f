// The update feature's settings: the `updater` section of the feature settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace varno::updates {

struct WindowsInstallerSettings {
  std::string install_mode = "passive";  // "basicUi", "quiet" or "passive"
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::string pubkey;                  // base64 of a minisign public key file
  std::vector<std::string> endpoints;  // URL texts, asked in order
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  std::optional<WindowsInstallerSettings> windows;  // read and kept; unused on this system
};

// Reads the `updater` member of the feature settings, given as JSON text (the
// text matters: a key written twice is an error, which a parsed value could no
// longer show). Unknown keys are ignored; a missing `pubkey` is an error.
Result<UpdaterSettings> parse_updater_settings(std::string_view feature_settings_json);

// How a JSON value is named in error texts: "string \"x\"", "integer `3`", "map".
std::string describe_json_value(const nlohmann::json& v);

}  // namespace varno::updates
