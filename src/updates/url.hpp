// URL texts as the updater keeps them: parsed, with the characters that a URL
// may not hold literally percent-encoded, and the scheme in lower case.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::updates {

Result<std::string> normalize_url(std::string_view text);

// The URL's scheme in lower case ("" when the text is not a URL).
std::string url_scheme(std::string_view normalized);

}  // namespace varno::updates
