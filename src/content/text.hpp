// Byte-level text helpers for request addresses and served documents.
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace varno::content {

// "%XX" with two hex digits becomes that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace varno::content
