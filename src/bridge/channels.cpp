/*
 * Builds the JavaScript that delivers a channel's parts to the page. A part within inline_limit is
 * written into the script; a larger one is parked under a fresh id, and the script invokes the
 * fetch command with that id, then runs the callback on the reply. Fetching removes the part, so
 * an id works once. The mutex guards the parked parts and the id counter, not the formatting of
 * scripts.
 */
#include "bridge/channels.hpp"

#include <fmt/format.h>

#include <charconv>

#include "bridge/names.hpp"

namespace varno::bridge {
namespace {

// Dumping as ASCII-only JSON gives a literal that can stand in a script; invalid UTF-8 is
// replaced, where the default handler would throw.
std::string js_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace); }

std::string global() { return fmt::format("window[{}]", js_text(names::bridge_global)); }

size_t size_of(const Answer& a) { return a.bytes ? a.bytes->size() : a.json.dump().size(); }

}  // namespace

std::string js_value(const Answer& value) {
  if (!value.bytes) return value.json.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out = "new Uint8Array([";
  for (size_t i = 0; i < value.bytes->size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(static_cast<unsigned char>((*value.bytes)[i]));
  }
  return out + "]).buffer";
}

std::string Channels::part_script(uint32_t channel, uint64_t index, Answer part) {
  if (size_of(part) <= inline_limit) {
    return fmt::format("{}.runCallback({}, {{message: {}, index: {}}});", global(), channel, js_value(part), index);
  }
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_++;
    parked_.emplace(id, std::move(part));
  }
  return fmt::format(
      "{0}.invoke({1}, null, {{headers: {{{2}: {3}}}}}).then((message) => "
      "{0}.runCallback({4}, {{message, index: {5}}}));",
      global(), js_text(names::channel_fetch_command), js_text(names::channel_id_header),
      js_text(std::to_string(id)), channel, index);
}

std::string Channels::end_script(uint32_t channel, uint64_t index) {
  return fmt::format("{}.runCallback({}, {{end: true, index: {}}});", global(), channel, index);
}

Result<Answer> Channels::fetch(const Headers& headers) {
  const auto header = find_header(headers, names::channel_id_header);
  if (!header) return fail("missing channel id header");
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), id);
  std::lock_guard lock(mutex_);
  // The whole header must be one decimal number: "12x" parses as 12 but stops short of the end,
  // and counts as not found.
  const auto it = ec == std::errc{} && end == header->data() + header->size() ? parked_.find(id) : parked_.end();
  if (it == parked_.end()) return fail("data not found");
  Answer out = std::move(it->second);
  parked_.erase(it);
  return out;
}

}  // namespace varno::bridge
