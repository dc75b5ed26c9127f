#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/posix/desktop_language.hpp"

using namespace varno::platform;

TEST(DesktopLanguage, FollowsLanguageThenLcAllLcMessagesLang) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> tags;
  } cases[] = {
      {{{"LANG", "es_ES.UTF-8"}}, {"es-ES"}},
      {{{"LANG", "en_US.UTF-8"}}, {"en-US"}},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, {"en-GB"}},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "en_GB"}, {"LC_ALL", "fr_FR@euro"}}, {"fr-FR"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en:es_MX"}}, {"en", "es-MX"}},
      {{{"LANG", "C"}, {"LANGUAGE", "en"}}, {}},  // the C locale ignores LANGUAGE
      {{{"LANG", "C.UTF-8"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto get = [&](const char* n) -> const char* {
      auto it = c.env.find(n);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(desktop_languages(get), c.tags);
    EXPECT_EQ(web_view_languages(get),
              c.tags.empty() ? std::vector<std::string>{"es"} : c.tags);
  }
}
