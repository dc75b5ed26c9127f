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

}  // namespace varno::platform

namespace varno::platform {

// One variable of the environment: set to `value`, or unset when it has none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

// What makes the message catalogues (the toolkit's and the web engine's, in
// this process and in the engine's own processes) speak `language` ("es",
// "en") while numbers, dates, sorting and the character set keep the desktop's
// locale. LANGUAGE picks the catalogue; the C library honours it only where the
// messages locale is a real one, so a desktop whose messages locale is "C" or
// "POSIX", names nothing, or names one that is not installed gets "C.UTF-8"
// (untranslated, but LANGUAGE-aware) for messages alone. An LC_ALL would
// override that, so its value moves to each other category instead.
// `locale_exists` is injectable (see messages_locale_exists).
std::vector<EnvChange> message_language_changes(std::string_view language,
                                                const std::function<const char*(const char*)>& getenv,
                                                const std::function<bool(const char*)>& locale_exists);

// Whether the C library has a messages locale of that name.
bool messages_locale_exists(const char* name);

// Applies the changes before the toolkit starts (main thread, while nothing
// else reads the environment) and remembers what the desktop had.
void apply_message_language(const std::vector<EnvChange>& changes);

// The desktop's own values of what apply_message_language changed: the user's
// programs and a relaunch of ours get the desktop's environment, not ours.
std::vector<EnvChange> desktop_environment();

// This process's environment with those values put back, as NAME=value texts.
std::vector<std::string> child_environment();

}  // namespace varno::platform
