// Sizes, places and monitors as the seam speaks of them. Physical pixels are
// device pixels; logical sizes are the toolkit's scale-independent units.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace varno::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// A monitor's rectangle in physical pixels, desktop coordinates.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool primary = false;
  // What panels and docks leave of it, in physical pixels; empty when unknown.
  PhysicalRect work_area;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A window's inner size and minimum fitted into `room`, what the monitor's work
// area leaves for them (logical units): each side as asked where it fits, else
// as large as the room; the minimum too where even it does not fit. A room of
// no size (not known) changes nothing.
struct FittedSize {
  LogicalSize size;
  std::optional<LogicalSize> min;
  friend bool operator==(const FittedSize&, const FittedSize&) = default;
};
inline FittedSize fit_into(LogicalSize size, std::optional<LogicalSize> min, LogicalSize room) {
  if (!(room.width > 0) || !(room.height > 0)) return {size, min};
  FittedSize out{{std::min(size.width, room.width), std::min(size.height, room.height)}, min};
  if (min) out.min = LogicalSize{std::min(min->width, room.width), std::min(min->height, room.height)};
  return out;
}

}  // namespace varno::platform
