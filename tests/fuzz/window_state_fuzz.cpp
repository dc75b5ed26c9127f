// The window-state file: any text is read as records or refused whole; what is
// read writes back to a text that reads as the same records and writes again
// to the same text; a member the reader does not know is skipped, whatever it
// holds.
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/window_state.hpp"
#include "support.hpp"

using varno::fuzz::check;
namespace desktop = varno::desktop;

namespace {

// `text` (an accepted file's canonical form) with one more member in its first
// record.
std::string with_unknown_member(const std::string& text, nlohmann::ordered_json value) {
  auto root = nlohmann::ordered_json::parse(text);
  root.begin().value()["\x01unknown"] = std::move(value);
  return root.dump(2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto records = desktop::parse_window_state(varno::fuzz::as_text(data, size));
  if (!records) return 0;
  const std::string written = desktop::format_window_state(*records);
  const auto read_back = desktop::parse_window_state(written);
  check(read_back && *read_back == *records, "what is written reads back as the same records");
  check(desktop::format_window_state(*read_back) == written, "writing is stable");
  if (records->empty()) return 0;

  const std::vector<nlohmann::ordered_json> unknown_values = {
      nlohmann::ordered_json::parse("{\"a\": [1, \"b\", null]}"),
      nlohmann::ordered_json(INT64_MAX),
      nlohmann::ordered_json(-1.5e300),
  };
  for (const auto& value : unknown_values) {
    const auto widened = desktop::parse_window_state(with_unknown_member(written, value));
    check(widened && *widened == *records, "an unknown member is skipped");
  }
#ifndef VARNO_KNOWN_FAULT_STATE_HUGE_UNKNOWN_INTEGER
  const auto huge = desktop::parse_window_state(with_unknown_member(written, nlohmann::ordered_json(UINT64_MAX)));
  check(huge && *huge == *records, "an unknown member holding an integer above 2^63-1 is skipped");
#endif

#ifndef VARNO_KNOWN_FAULT_STATE_QUADRATIC_SAVE
  // Once per run: many records go through the writer and back whole. Few
  // enough that no loaded machine brings one input near the engine's limit;
  // the quadratic save was caught with 200,000 at quit, end to end.
  static bool many_written = false;
  if (!many_written) {
    many_written = true;
    desktop::WindowRecords many;
    for (int i = 0; i < 20000; ++i) many.emplace("w" + std::to_string(i), records->begin()->second);
    check(desktop::parse_window_state(desktop::format_window_state(many))->size() == many.size(),
          "many records are written whole");
  }
#endif
  return 0;
}
