// The language of the message catalogues this process and its web engine use,
// and the desktop's environment kept for the programs we start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
