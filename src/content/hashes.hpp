// Policy hashes, worked out when the program is built (and by tests that check
// what was built).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/asset_table.hpp"

namespace varno::content {

// "'sha256-" + standard base64 of the SHA-256 digest of `bytes` + "'".
std::string sha256_source(std::string_view bytes);

// The hashes of an HTML document's inline <script> elements (those without a
// src attribute) and <style> elements that have text, in document order.
std::vector<CspHash> inline_hashes(std::string_view html);

}  // namespace varno::content
