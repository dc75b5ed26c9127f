/*
 * Turns the desktop's locale variables into web language tags and finds the files of a spelling
 * dictionary. The first non-empty locale variable decides whether there is a language at all; only
 * then does the LANGUAGE list count, with that locale as the fallback. The web view's list is
 * never empty, because the default language fills in.
 */
#include "platform/posix/desktop_language.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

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
    // An empty variable counts as unset, but "C" does not: LC_ALL=C hides LANG=es_ES and the
    // result is empty.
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
      // Unusable items are skipped and the order kept: "fr:C:en_GB" gives "fr", "en-GB".
      if (auto tag = language_tag_from_locale(item)) tags.push_back(*tag);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
    // has_locale guarantees a value here.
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

std::optional<std::string> dictionary_files(std::string_view name, const std::vector<std::string>& folders) {
  // A name is a file name here, never a path into another folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') return std::nullopt;
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    std::error_code dic_error, aff_error;
    // canonical() fails on a missing file, and the error codes turn that into a move to the next
    // folder instead of an exception. Both files must come from the same folder.
    const auto dic = std::filesystem::canonical(std::filesystem::path(folder) / (std::string(name) + ".dic"), dic_error);
    const auto aff = std::filesystem::canonical(std::filesystem::path(folder) / (std::string(name) + ".aff"), aff_error);
    if (!dic_error && !aff_error) return dic.string() + '\n' + aff.string();
  }
  return std::nullopt;
}

}  // namespace varno::platform
