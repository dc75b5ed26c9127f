// The user's desktop language as web language tags, so the web view speaks the
// same language as the rest of the desktop even where the C library has no
// locale data for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

// "es_ES.UTF-8@euro" -> "es-ES"; "C", "POSIX" and empty texts -> nothing.
std::optional<std::string> language_tag_from_locale(std::string_view locale);

// Follows the C library's order: LANGUAGE (a colon list, honoured only when a
// locale is set at all), then LC_ALL, LC_MESSAGES, LANG. `getenv` is injectable.
std::vector<std::string> desktop_languages(
    const std::function<const char*(const char*)>& getenv);

// What the web view is told to speak: the desktop's languages, or, where the
// desktop names none (the C locale, nothing set), the product's own language,
// Spanish, rather than the web engine's built-in "en-US".
inline constexpr const char* kDefaultLanguage = "es";
std::vector<std::string> web_view_languages(
    const std::function<const char*(const char*)>& getenv);

// What a spelling dictionary called `name` is made of: the real paths of the
// "name.dic" and "name.aff" in the first of `folders` that holds both, as the
// spell checker's own search finds them; nothing where no folder holds it.
std::optional<std::string> dictionary_files(std::string_view name, const std::vector<std::string>& folders);

}  // namespace varno::platform
