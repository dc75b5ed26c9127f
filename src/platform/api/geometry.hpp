// Sizes, places and monitors as the seam speaks of them. Physical pixels are
// device pixels; logical sizes are the toolkit's scale-independent units.
#pragma once

#include <cstdint>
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

}  // namespace varno::platform
