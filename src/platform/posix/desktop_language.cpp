#include "platform/posix/desktop_language.hpp"

#include <cctype>

namespace varno::platform {

std::optional<std::string> language_tag_from_locale(std::string_view locale) {
  // Drop the code set and the modifier: language[_territory][.codeset][@modifier].
  const auto cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag;
  for (char c : locale) {
    if (c == '_') c = '-';
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
    tag += c;
  }
  if (tag.front() == '-' || tag.back() == '-') return std::nullopt;
  return tag;
}

std::vector<std::string> desktop_languages(
    const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v == nullptr ? std::string_view{} : std::string_view{v};
  };
  std::string_view locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!value(name).empty()) {
      locale = value(name);
      break;
    }
  }
  std::vector<std::string> tags;
  const bool has_locale = language_tag_from_locale(locale).has_value();
  if (has_locale) {
    std::string_view list = value("LANGUAGE");
    while (!list.empty()) {
      const auto colon = list.find(':');
      const auto item = list.substr(0, colon);
      if (auto tag = language_tag_from_locale(item)) tags.push_back(*tag);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    if (tags.empty()) tags.push_back(*language_tag_from_locale(locale));
  }
  return tags;
}

std::vector<std::string> web_view_languages(
    const std::function<const char*(const char*)>& getenv) {
  auto tags = desktop_languages(getenv);
  if (tags.empty()) tags.emplace_back(kDefaultLanguage);
  return tags;
}

}  // namespace varno::platform
