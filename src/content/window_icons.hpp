// The mark at the sizes docks, task bars and window switchers ask for, carried
// in the program (made from icons/hicolor when it was built), so none of them
// scales a small icon up and nothing is read from outside the bundle.
#pragma once

#include <span>

namespace varno::content {

struct WindowIcon {
  unsigned side;                      // square, in pixels
  std::span<const unsigned char> png;  // the file as it is
};

// 16 to 256 pixels, smallest first.
std::span<const WindowIcon> window_icons();

}  // namespace varno::content
