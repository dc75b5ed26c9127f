/*
 * Turns JSON text into UpdaterSettings by reading the same text twice. DuplicateFinder streams
 * through it first, because json::parse keeps just one value for a repeated key and the repeat
 * would be lost; the parsed tree is then read field by field. Both passes send keys through
 * canonical_key, so they agree on which spellings are one field. The first problem found ends the
 * parse with an error text, and no partial settings are returned.
 */
#include "updates/settings.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"
#include "updates/url.hpp"

namespace varno::updates {
namespace {

using nlohmann::json;

// Every key has a camel-case name and a kebab-case alias; both spell one field.
std::string canonical_key(int level, const std::string& key) {
  static const std::pair<const char*, const char*> updater[] = {
      {"dangerous-insecure-transport-protocol", "dangerousInsecureTransportProtocol"},
      {"dangerous-accept-invalid-certs", "dangerousAcceptInvalidCerts"},
      {"dangerous-accept-invalid-hostnames", "dangerousAcceptInvalidHostnames"},
      {"require-signed-version", "requireSignedVersion"},
      {"allow-downgrades", "allowDowngrades"},
  };
  static const std::pair<const char*, const char*> windows[] = {
      {"install-mode", "installMode"},
      {"installer-args", "installerArgs"},
  };
  // The level picks the table: `install-mode` is an alias at level 2, but at level 1 it comes back
  // unchanged and is later ignored as unknown.
  if (level == 1) {
    for (const auto& [alias, name] : updater)
      if (key == alias) return name;
  } else if (level == 2) {
    for (const auto& [alias, name] : windows)
      if (key == alias) return name;
  }
  return key;
}

// A pass over the text that only looks for a field written twice inside the
// `updater` section.
class DuplicateFinder final : public strict_json::Reader {
 public:
  std::string error;

  bool start_object(std::size_t) override {
    // The level is worked out before the push, while back() is still the parent. The key set
    // opened here is closed in end_object, so sibling objects do not share names.
    frames_.push_back(Frame{true, child_level(), {}});
    keys_.open();
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.current = canonical_key(f.level, k);
    // Canonical names are compared, so `allow-downgrades` followed by `allowDowngrades` gives
    // "duplicate field `allowDowngrades`". Unknown keys are checked too; keys at levels 0 and 3
    // are not. Returning false stops the read.
    if ((f.level == 1 || f.level == 2) && !keys_.first(f.current)) {
      error = fmt::format("duplicate field `{}`", f.current);
      return false;
    }
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    keys_.close();
    return true;
  }
  bool start_array(std::size_t) override {
    // An array has no keys and opens no key set, but its frame keeps objects inside it from being
    // taken for the section or its `windows`.
    frames_.push_back(Frame{false, child_level(), {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

 private:
  struct Frame {
    bool object;
    int level;  // 0 outside the section, 1 the section, 2 its `windows`, 3 deeper
    std::string current;
  };

  // In {"updater":{"windows":{"x":{}}}} the objects get levels 0, 1, 2 and 3. The size check
  // admits `updater` only directly under the root, so in {"a":{"updater":{}}} the innermost object
  // stays at 0.
  int child_level() const {
    if (frames_.empty()) return 0;
    const Frame& parent = frames_.back();
    if (parent.level == 0) return frames_.size() == 1 && parent.object && parent.current == "updater" ? 1 : 0;
    if (parent.level == 1 && parent.object && parent.current == "windows") return 2;
    return parent.level == 1 && !parent.object ? 3 : std::max(parent.level, 3);
  }

  std::vector<Frame> frames_;
  strict_json::UniqueKeys keys_;
};


// For example, 3 given for `endpoints` yields "invalid type: integer `3`, expected a sequence for
// `endpoints`".
Error invalid_type(const json& v, const char* expected, std::string_view field) {
  return Error(fmt::format("invalid type: {}, expected {} for `{}`", describe_json_value(v), expected, field));
}

Result<bool> read_bool(const json& v, std::string_view field) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean", field));
  return v.get<bool>();
}

// One item that is not a string fails the whole list, and the error describes that item; an empty
// array gives an empty list.
Result<std::vector<std::string>> read_strings(const json& v, std::string_view field) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", field));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string", field));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<WindowsInstallerSettings> read_windows(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", "windows"));
  // Starts from the struct's defaults, so an omitted `installMode` stays "passive".
  WindowsInstallerSettings w;
  for (const auto& [key, value] : v.items()) {
    const std::string name = canonical_key(2, key);
    if (name == "installMode") {
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", name));
      const auto mode = value.get<std::string>();
      if (mode != "basicUi" && mode != "quiet" && mode != "passive")
        return fail(fmt::format("unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`", mode));
      w.install_mode = mode;
    } else if (name == "installerArgs") {
      auto args = read_strings(value, name);
      if (!args) return std::unexpected(args.error());
      w.installer_args = std::move(*args);
    }
  }
  return w;
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(std::string_view text) {
  DuplicateFinder finder;
  if (!strict_json::read(text, finder)) {
    if (!finder.error.empty()) return fail(finder.error);
    return fail(finder.parse_failure().empty() ? "invalid JSON" : finder.parse_failure());
  }

  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  // An absent or null section is reported as the missing `pubkey`, the one field it must have.
  // contains() comes first because operator[] would insert the key.
  if (!root.is_object() || !root.contains("updater") || root["updater"].is_null()) return fail("missing field `pubkey`");
  const json& section = root["updater"];
  if (!section.is_object()) return std::unexpected(invalid_type(section, "a map", "updater"));

  UpdaterSettings s;
  // Tracks presence, not content: an empty `pubkey` string still counts as given.
  bool have_pubkey = false;
  for (const auto& [key, value] : section.items()) {
    const std::string name = canonical_key(1, key);
    if (name == "pubkey") {
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", name));
      s.pubkey = value.get<std::string>();
      have_pubkey = true;
    } else if (name == "endpoints") {
      auto list = read_strings(value, name);
      if (!list) return std::unexpected(list.error());
      // The normalized text is stored, not the one written, and one bad address fails the whole
      // parse.
      for (const auto& item : *list) {
        auto url = normalize_url(item);
        if (!url) return fail(fmt::format("invalid value for `endpoints`: {}", url.error().text));
        s.endpoints.push_back(std::move(*url));
      }
    } else if (name == "windows") {
      auto w = read_windows(value);
      if (!w) return std::unexpected(w.error());
      s.windows = std::move(*w);
    } else {
      // The names left are the boolean switches; choosing the target member first lets them share
      // one type check, with null marking an unknown key.
      bool* flag = name == "dangerousInsecureTransportProtocol" ? &s.dangerous_insecure_transport_protocol
                   : name == "dangerousAcceptInvalidCerts"       ? &s.dangerous_accept_invalid_certs
                   : name == "dangerousAcceptInvalidHostnames"   ? &s.dangerous_accept_invalid_hostnames
                   : name == "requireSignedVersion"              ? &s.require_signed_version
                   : name == "allowDowngrades"                   ? &s.allow_downgrades
                                                                 : nullptr;
      if (!flag) continue;  // unknown keys are ignored
      auto b = read_bool(value, name);
      if (!b) return std::unexpected(b.error());
      *flag = *b;
    }
  }
  if (!have_pubkey) return fail("missing field `pubkey`");
  return s;
}

// Numbers and strings go through dump(), so a string appears quoted and escaped; arrays and
// objects are named by kind only.
std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace varno::updates
