/*
 * Checks how the language tags for the program and for its web view come out of environment
 * variables, and how a spelling dictionary is looked up on disk. The first test feeds tables of
 * variables through a lookup function, so the real environment plays no part. The second builds
 * two folders with plain and linked files and compares the paths returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    // LC_ALL beats LC_MESSAGES, which beats LANG, and encoding or modifier is cut: "fr_FR@euro"
    // gives "fr-FR".
    EXPECT_EQ(desktop_languages(get), c.tags);
    // The web view must get some language, so an empty list becomes "es".
    EXPECT_EQ(web_view_languages(get),
              c.tags.empty() ? std::vector<std::string>{"es"} : c.tags);
  }
}

TEST(DictionaryFiles, FollowsLinksInTheFirstFolderThatHoldsBothFiles) {
  namespace fs = std::filesystem;
  // Results name link targets, so a temporary folder reached through a link would break the
  // comparisons below without canonical().
  const fs::path dir = fs::canonical(::testing::TempDir()) / "varno-dictionaries";
  fs::remove_all(dir);
  const fs::path user = dir / "user", system = dir / "system";
  fs::create_directories(user);
  fs::create_directories(system);
  for (const char* f : {"es_ES.dic", "es_ES.aff", "en_US.dic", "en_US.aff"}) std::ofstream(system / f) << f;
  fs::create_symlink("es_ES.dic", system / "es_MX.dic");
  fs::create_symlink("es_ES.aff", system / "es_MX.aff");
  std::ofstream(user / "en_US.dic") << "mine";  // without its .aff: not the one found
  std::ofstream(user / "es_AR.dic") << "ar";
  std::ofstream(user / "es_AR.aff") << "ar";
  const std::vector<std::string> folders = {user.string(), system.string()};

  const auto spain = dictionary_files("es_ES", folders);
  ASSERT_TRUE(spain.has_value());
  // es_MX is a pair of links to the es_ES files, so both names give equal text.
  EXPECT_EQ(dictionary_files("es_MX", folders), spain);
  EXPECT_EQ(dictionary_files("en_US", folders),
            (system / "en_US.dic").string() + "\n" + (system / "en_US.aff").string());
  EXPECT_EQ(dictionary_files("es_AR", folders), (user / "es_AR.dic").string() + "\n" + (user / "es_AR.aff").string());
  // Besides an absent dictionary, names that are empty, climb folders or start with a dot give
  // nothing, although "../system/es_ES" leads to real files.
  for (const char* name : {"fr_FR", "", "../system/es_ES", ".hidden"})
    EXPECT_EQ(dictionary_files(name, folders), std::nullopt) << name;
  fs::remove_all(dir);
}

