#include "shell/feature.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

namespace varno::shell {

std::string missing_key_error(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view expected) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, command, expected);
}

const nlohmann::json* ArgumentReader::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

template <>
Result<std::string> ArgumentReader::as<std::string>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_string()) return fail(invalid_argument_error(command_, key, "a string"));
  return value.get<std::string>();
}

template <>
Result<int32_t> ArgumentReader::as<int32_t>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_number_integer() || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return fail(invalid_argument_error(command_, key, "a 32-bit integer"));
  return value.get<int32_t>();
}

template <>
Result<uint32_t> ArgumentReader::as<uint32_t>(std::string_view key, const nlohmann::json& value) const {
  const bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  if (!non_negative || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return fail(invalid_argument_error(command_, key, "a 32-bit unsigned integer"));
  return static_cast<uint32_t>(value.get<uint64_t>());
}

template <>
Result<bool> ArgumentReader::as<bool>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_boolean()) return fail(invalid_argument_error(command_, key, "a boolean"));
  return value.get<bool>();
}

template <>
Result<JsonObject> ArgumentReader::as<JsonObject>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_object()) return fail(invalid_argument_error(command_, key, "an object"));
  return JsonObject{value};
}

template <>
Result<JsonArray> ArgumentReader::as<JsonArray>(std::string_view key, const nlohmann::json& value) const {
  if (!value.is_array()) return fail(invalid_argument_error(command_, key, "an array"));
  return JsonArray{value};
}

Command command(std::string name, std::function<void(App&, const CommandCall&, CommandReply)> run) {
  return {std::move(name), {}, std::move(run)};
}

const Command* Feature::find_command(std::string_view wanted) const {
  for (const auto& c : commands)
    if (c.name == wanted) return &c;
  return nullptr;
}

Result<> check_claims(const std::vector<Feature>& features) {
  std::map<std::string, std::string, std::less<>> owners;  // what is claimed -> by whom
  auto claim = [&owners](std::string what, const std::string& feature) -> Result<> {
    auto [it, fresh] = owners.try_emplace(what, feature);
    if (fresh) return {};
    return fail(fmt::format("features `{}` and `{}` both claim {}", it->second, feature, what));
  };
  for (const auto& f : features) {
    const auto& d = f.decisions;
    const std::pair<bool, const char*> decisions[] = {
        {bool(d.navigation), "the navigation decision"},     {bool(d.permission), "the permission decision"},
        {bool(d.response), "the response decision"},         {bool(d.download), "the download decision"},
        {bool(d.load_failure), "the load-failure decision"}, {bool(d.close), "the close decision"},
    };
    for (const auto& [claimed, what] : decisions) {
      if (!claimed) continue;
      if (auto r = claim(what, f.name); !r) return r;
    }
    for (const auto& channel : f.channels) {
      if (auto r = claim(fmt::format("the message channel `{}`", channel), f.name); !r) return r;
    }
    if (!f.world.empty()) {
      if (auto r = claim("the script world", f.name); !r) return r;
    }
  }
  return {};
}

}  // namespace varno::shell
