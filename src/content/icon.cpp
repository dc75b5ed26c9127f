/*
 * Passes on the embedded icon pixels as a view, without copying.
 */
#include "content/icon.hpp"

#include "content/embedded.hpp"

namespace varno::content {

std::span<const unsigned char> default_icon_rgba() { return embedded::default_icon_rgba(); }

}  // namespace varno::content
