// Success values as the page receives them, and the channel-fetch command.
#pragma once

#include <optional>
#include <string>

#include "bridge/request.hpp"
#include "base/result.hpp"

namespace varno::bridge {

// A success value: JSON, or raw bytes (sent as an octet stream).
struct Answer {
  nlohmann::json json;
  std::optional<std::string> bytes;
};

// The channel-fetch command. A command may answer in parts whose large ones
// wait on the host for this fetch; no command of this program answers so, so
// there is never a part to fetch: without the channel-id header the answer
// is "missing channel id header", with it "data not found".
Result<Answer> fetch_channel_part(const Headers& headers);

// The JavaScript expression of a value as the page receives it: JSON text, or
// an ArrayBuffer for bytes.
std::string js_value(const Answer& value);

}  // namespace varno::bridge
