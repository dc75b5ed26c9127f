/*
 * Writes success values as JavaScript expressions and answers the channel-fetch command, which
 * fails on both its paths.
 */
#include "bridge/channels.hpp"

#include "bridge/names.hpp"

namespace varno::bridge {

std::string js_value(const Answer& value) {
  if (!value.bytes) return value.json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out = "new Uint8Array([";
  for (size_t i = 0; i < value.bytes->size(); ++i) {
    if (i > 0) out.push_back(',');
    // The cast keeps byte 255 from printing as -1: bytes 1 and 255 give "[1,255]".
    out += std::to_string(static_cast<unsigned char>((*value.bytes)[i]));
  }
  return out + "]).buffer";
}

Result<Answer> fetch_channel_part(const Headers& headers) {
  if (!find_header(headers, names::channel_id_header)) return fail("missing channel id header");
  return fail("data not found");
}

}  // namespace varno::bridge
