/*
 * Steps a zoom level along a fixed ladder and keeps it in a small JSON file. Writing checks the
 * same bounds as reading, so a level that was stored reads back, and each failure on the reading
 * side ends in level 1.
 */
#include "ui/zoom.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/posix/atomic_file.hpp"
#include "platform/posix/private_dir.hpp"

namespace varno::ui {
namespace {

// Ascending order is required: zoom_in takes the first step above the level, and zoom_out searches
// from the far end. The ends match kMinZoom and kMaxZoom.
constexpr std::array kLadder{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels read back from a file or the engine are never exact steps.
constexpr double kSlack = 0.005;
constexpr std::size_t kMaxFileBytes = 4096;

}  // namespace

// The slack keeps a near-step from counting as the next one: 1.0996 goes to 1.25, not to 1.1, and
// at 3 or above the result stays kMaxZoom.
double zoom_in(double level) {
  for (double step : kLadder)
    if (step > level + kSlack) return step;
  return kMaxZoom;
}

double zoom_out(double level) {
  for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
    if (*it < level - kSlack) return *it;
  return kMinZoom;
}

std::optional<double> parse_zoom(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 1 || !doc.contains("zoom")) return std::nullopt;
  const auto& v = doc["zoom"];
  if (!v.is_number()) return std::nullopt;
  const double level = v.get<double>();
  if (!std::isfinite(level) || level < kMinZoom || level > kMaxZoom) return std::nullopt;
  return level;
}

std::string format_zoom(double level) { return nlohmann::json{{"zoom", level}}.dump(); }

double read_zoom_file(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file, kMaxFileBytes);
  if (!text) return 1.0;
  return parse_zoom(*text).value_or(1.0);
}

Result<> write_zoom_file(const std::filesystem::path& file, double level) {
  // NaN would be dumped as null, which parse_zoom refuses.
  if (!std::isfinite(level) || level < kMinZoom || level > kMaxZoom) return fail("zoom level out of range");
  if (auto made = platform::ensure_private_directory(file.parent_path()); !made) return made;
  return platform::write_file_atomically(file, format_zoom(level), 0600);
}

void apply_kept_zoom(platform::Window& main, const std::filesystem::path& zoom_file) {
  const double level = read_zoom_file(zoom_file);
  if (level != 1.0) (void)main.webview().set_zoom_level(level);
}

}  // namespace varno::ui
