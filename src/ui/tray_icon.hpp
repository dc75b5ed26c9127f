// The tray's mark: icons/varno-symbolic.svg, compiled in.
#pragma once

#include <span>

namespace varno::ui {

std::span<const unsigned char> tray_icon_svg();

}  // namespace varno::ui
