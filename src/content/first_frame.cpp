#include "content/first_frame.hpp"

#include <string>

#include "content/scheme.hpp"

namespace varno::content {
namespace {

// arranque.css: the page's --bg, light and dark.
constexpr uint32_t kBackgroundLight = 0xFAF8F3;
constexpr uint32_t kBackgroundDark = 0x0B0B0B;

// The boot screen's column, centred in the window: 24 px of padding, the 96 px
// mark, a 14 px gap, one 22.5 px line of status text (15 px at 1.5), 24 px.
// The mark's box starts 24 px below the column's top.
constexpr double kMark = 96;
constexpr double kColumn = 24 + kMark + 14 + 22.5 + 24;
constexpr double kMarkTop = -kColumn / 2 + 24;

}  // namespace

platform::FirstFrame boot_screen_first_frame(const AssetTable& assets) {
  platform::FirstFrame frame;
  frame.light = {kBackgroundLight, assets.find("/aguila-negra.png").value_or("")};
  frame.dark = {kBackgroundDark, assets.find("/aguila-blanca.png").value_or("")};
  frame.box = {kMark, kMark};
  frame.box_top = kMarkTop;
  frame.while_url_prefix = std::string(kOrigin) + "/";
  return frame;
}

}  // namespace varno::content
