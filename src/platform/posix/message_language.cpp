/*
 * Works out which environment variables make the message catalogues follow one language, sets them
 * in this process and keeps the earlier values for child programs. message_language_changes only
 * builds a list; apply_message_language carries it out and first records in `saved`, under the
 * mutex, what each name held. child_environment then undoes those changes in a copy, leaving the
 * process itself as it is.
 */
#include "platform/posix/message_language.hpp"

#include <locale.h>

#include <cstdlib>
#include <mutex>

extern char** environ;

namespace varno::platform {
namespace {

// Every category LC_ALL stands for, but messages.
constexpr const char* kOtherCategories[] = {
    "LC_CTYPE", "LC_NUMERIC",  "LC_TIME", "LC_COLLATE",   "LC_MONETARY",     "LC_PAPER",
    "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

constexpr const char* kMessagesFallback = "C.UTF-8";

std::mutex saved_mu;
std::vector<EnvChange> saved;  // the desktop's values, first change of each name only

}  // namespace

std::vector<EnvChange> message_language_changes(std::string_view language,
                                                const std::function<const char*(const char*)>& getenv,
                                                const std::function<bool(const char*)>& locale_exists) {
  auto value = [&](const char* name) -> std::string {
    const char* v = getenv(name);
    return v == nullptr ? std::string{} : std::string{v};
  };
  std::vector<EnvChange> changes{{"LANGUAGE", std::string(language)}};
  std::string messages;
  // The first non-empty value wins: an empty LC_ALL, no LC_MESSAGES and LANG=es_ES.UTF-8 give
  // "es_ES.UTF-8".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    messages = value(name);
    if (!messages.empty()) break;
  }
  const bool usable = !messages.empty() && messages != "C" && messages != "POSIX" &&
                      locale_exists(messages.c_str());
  // Without the fallback locale, taking LC_ALL apart would gain nothing, so LANGUAGE alone
  // changes.
  if (usable || !locale_exists(kMessagesFallback)) return changes;
  // LC_ALL=C, for example, is unset, its "C" goes to the eleven other categories, and LC_MESSAGES
  // becomes C.UTF-8.
  if (const std::string all = value("LC_ALL"); !all.empty()) {
    changes.push_back({"LC_ALL", std::nullopt});
    for (const char* category : kOtherCategories) changes.push_back({category, all});
  }
  changes.push_back({"LC_MESSAGES", std::string(kMessagesFallback)});
  return changes;
}

bool messages_locale_exists(const char* name) {
  // Loads the locale as a separate object, so the process's current locale stays untouched.
  locale_t l = ::newlocale(LC_MESSAGES_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return false;
  ::freelocale(l);
  return true;
}

void apply_message_language(const std::vector<EnvChange>& changes) {
  std::lock_guard lock(saved_mu);
  for (const auto& c : changes) {
    bool known = false;
    // A name already saved is skipped, or a second call would record our own value as the
    // desktop's.
    for (const auto& s : saved) known = known || s.name == c.name;
    if (!known) {
      const char* before = std::getenv(c.name.c_str());
      saved.push_back({c.name, before == nullptr ? std::nullopt : std::optional<std::string>(before)});
    }
    if (c.value)
      ::setenv(c.name.c_str(), c.value->c_str(), 1);
    else
      ::unsetenv(c.name.c_str());
  }
}

std::vector<EnvChange> desktop_environment() {
  std::lock_guard lock(saved_mu);
  return saved;
}

std::vector<std::string> child_environment() {
  const auto restore = desktop_environment();
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry{*e};
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& r : restore) replaced = replaced || r.name == name;
    // Changed names are left out here and added below only if they had a value, so none appears
    // twice.
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& r : restore)
    if (r.value) out.push_back(r.name + "=" + *r.value);
  return out;
}

}  // namespace varno::platform
