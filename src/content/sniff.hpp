// Content types of what the app scheme serves: a detector that reads the leading
// bytes of a body, and the extension table it falls back to.
#pragma once

#include <optional>
#include <string_view>

namespace varno::content {

// The type a body's leading bytes show: common binary formats by their
// signatures, then HTML, XML and shell scripts. Nothing when none matches.
std::optional<std::string_view> detect_content_type(std::string_view body);

// The HTML rule: after leading tab, LF, FF, CR and space, one of the known
// opening tags (ASCII case ignored) followed by a space or ">".
bool looks_like_html(std::string_view body);

// Looked up with what follows the path's last "." (the whole path without one),
// case-sensitively; anything unknown is "text/html".
std::string_view type_for_extension(std::string_view path);

// The type an answer is served with, from the request path and the final body.
// Paths ending in ".svg" skip the detector: an SVG body is XML text and would
// otherwise be typed as such.
std::string_view content_type_for(std::string_view path, std::string_view body);

}  // namespace varno::content
