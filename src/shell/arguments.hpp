// Reading a command's arguments: one reader for every command, so every page
// gets the same texts for a missing or a malformed member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varno::shell {

// The JSON kinds an argument may be asked for as.
struct JsonObject {
  nlohmann::json value;
};
struct JsonArray {
  nlohmann::json value;
};

// "command <name> missing required key <key>"
std::string missing_key_error(std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<name>`: expected <what>"
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view expected);

// Reads the members of one JSON object (a call's arguments, or an object
// among them) for the command `command`. A member given as null counts as
// given for required() and as absent for optional().
class ArgumentReader {
 public:
  ArgumentReader(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  // T is std::string, int32_t, uint32_t, bool, JsonObject or JsonArray.
  template <class T>
  Result<T> required(std::string_view key) const {
    const auto* member = find(key);
    if (member == nullptr) return fail(missing_key_error(command_, key));
    return as<T>(key, *member);
  }
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const auto* member = find(key);
    if (member == nullptr || member->is_null()) return std::optional<T>();
    auto value = as<T>(key, *member);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  // The same reader for an object member that required() or optional() gave.
  ArgumentReader inside(const JsonObject& object) const { return ArgumentReader(command_, object.value); }

 private:
  const nlohmann::json* find(std::string_view key) const;
  template <class T>
  Result<T> as(std::string_view key, const nlohmann::json& value) const;

  std::string_view command_;
  const nlohmann::json& object_;
};

template <>
Result<std::string> ArgumentReader::as<std::string>(std::string_view key, const nlohmann::json& value) const;
template <>
Result<int32_t> ArgumentReader::as<int32_t>(std::string_view key, const nlohmann::json& value) const;
template <>
Result<uint32_t> ArgumentReader::as<uint32_t>(std::string_view key, const nlohmann::json& value) const;
template <>
Result<bool> ArgumentReader::as<bool>(std::string_view key, const nlohmann::json& value) const;
template <>
Result<JsonObject> ArgumentReader::as<JsonObject>(std::string_view key, const nlohmann::json& value) const;
template <>
Result<JsonArray> ArgumentReader::as<JsonArray>(std::string_view key, const nlohmann::json& value) const;

}  // namespace varno::shell
