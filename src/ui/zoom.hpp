// The page's zoom, kept across launches in a small file of its own beside the
// window state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/api/window.hpp"

namespace varno::ui {

inline constexpr std::string_view kZoomFilename = ".zoom-level.json";
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

// The step above or below `level` on the usual ladder (…, 0.9, 1, 1.1, 1.25, …),
// held within the bounds.
double zoom_in(double level);
double zoom_out(double level);

// {"zoom": <level>}. Nothing for anything else, or a level out of bounds.
std::optional<double> parse_zoom(std::string_view text);
std::string format_zoom(double level);
// A missing, unreadable or unusable file reads as 1.
double read_zoom_file(const std::filesystem::path& file);
Result<> write_zoom_file(const std::filesystem::path& file, double level);

// The kept level, applied to the main window's page.
void apply_kept_zoom(platform::Window& main, const std::filesystem::path& zoom_file);

}  // namespace varno::ui
