/*
 * Checks which environment changes switch the program's message catalogues to its own language
 * while number and date formats stay put, and that child processes still see the desktop's values.
 * Planning is tested with a made-up environment and set of installed locales. Applying is tested
 * on the real process environment, where the first value replaced is remembered and handed back to
 * programs that are started.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "platform/posix/message_language.hpp"
#include "platform/posix/system.hpp"

using namespace varno::platform;

namespace {

using Env = std::map<std::string, std::string>;

// Asks for the changes towards "es"; a variable missing from env reads as null, which stands for
// unset.
std::vector<EnvChange> plan(const Env& env, const std::set<std::string>& installed) {
  return message_language_changes(
      "es",
      [&](const char* n) -> const char* {
        auto it = env.find(n);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      [&](const char* n) { return installed.contains(n); });
}

}  // namespace

TEST(MessageLanguage, SwitchesOnlyTheCataloguesAndKeepsNumbersAndDates) {
  const std::set<std::string> installed{"C.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8"};
  const EnvChange language{"LANGUAGE", "es"};
  const EnvChange messages{"LC_MESSAGES", "C.UTF-8"};
  struct Case {
    const char* what;
    Env env;
    std::vector<EnvChange> changes;
  } cases[] = {
      {"a real locale honours LANGUAGE", {{"LANG", "fr_FR.UTF-8"}}, {language}},
      {"so does C.UTF-8", {{"LANG", "C.UTF-8"}}, {language}},
      {"C ignores it", {{"LANG", "C"}}, {language, messages}},
      {"POSIX too", {{"LC_MESSAGES", "POSIX"}, {"LANG", "fr_FR.UTF-8"}}, {language, messages}},
      {"nothing set", {}, {language, messages}},
      {"a locale that is not installed is C", {{"LANG", "de_DE.UTF-8"}}, {language, messages}},
      {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "C"}}, {language}},
  };
  // The effective locale decides: LC_MESSAGES=POSIX over LANG=fr_FR.UTF-8 counts as C and needs
  // both changes, while LC_MESSAGES=fr_FR.UTF-8 over LANG=C needs only LANGUAGE.
  for (const auto& c : cases) EXPECT_EQ(plan(c.env, installed), c.changes) << c.what;

  // LC_ALL would hide our messages locale: its value goes to every other
  // category, so numbers and dates stay as the desktop had them.
  const auto all = plan({{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, installed);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), language);
  // nullopt means the variable is removed, not set to empty.
  EXPECT_EQ(all[1], (EnvChange{"LC_ALL", std::nullopt}));
  EXPECT_EQ(all.back(), messages);
  std::set<std::string> categories;
  // The first two entries and the last are checked above; those between carry the old LC_ALL
  // value, one per category.
  for (std::size_t i = 2; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].value, "C") << all[i].name;
    categories.insert(all[i].name);
  }
  EXPECT_TRUE(categories.contains("LC_NUMERIC"));
  EXPECT_TRUE(categories.contains("LC_TIME"));
  EXPECT_TRUE(categories.contains("LC_CTYPE"));
  EXPECT_FALSE(categories.contains("LC_MESSAGES"));

  // Without C.UTF-8 there is nothing better to switch to.
  EXPECT_EQ(plan({{"LANG", "C"}}, {}), std::vector<EnvChange>{language});
}

TEST(MessageLanguage, OurProgramsAndTheUsersGetTheDesktopsEnvironmentBack) {
  // Both starting states matter: a variable with a value must get it back, and an unset one must
  // become unset again.
  ASSERT_EQ(::setenv("LANGUAGE", "de", 1), 0);
  ASSERT_EQ(::unsetenv("LC_MESSAGES"), 0);
  apply_message_language({{"LANGUAGE", "es"}, {"LC_MESSAGES", "C.UTF-8"}});
  apply_message_language({{"LANGUAGE", "en"}});  // a second switch keeps the desktop's first value
  EXPECT_STREQ(std::getenv("LANGUAGE"), "en");
  EXPECT_STREQ(std::getenv("LC_MESSAGES"), "C.UTF-8");
  EXPECT_EQ(desktop_environment(),
            (std::vector<EnvChange>{{"LANGUAGE", "de"}, {"LC_MESSAGES", std::nullopt}}));

  auto run = system_processes().run("/usr/bin/env", {});
  ASSERT_TRUE(run) << run.error().text;
  // The added newline lets the match cover a whole line even when LANGUAGE is the first one
  // printed.
  EXPECT_NE(("\n" + run->out).find("\nLANGUAGE=de\n"), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("LC_MESSAGES="), std::string::npos) << run->out;
  EXPECT_EQ(run->out.find("LANGUAGE=en"), std::string::npos) << run->out;

  EXPECT_TRUE(messages_locale_exists("C"));
  EXPECT_FALSE(messages_locale_exists("xx_NOWHERE.UTF-8"));
}
