/*
 * Covers the decisions around a web view that need no window: interface language, spelling
 * dictionaries, context menu entries and colour scheme. The tests are tables of inputs and
 * expected answers passed to plain functions. Language tags lead first to one of two interface
 * languages and then to a list of dictionaries, from which copies of the same files are dropped.
 * Menu rules depend on the command, the page shown and the kind of build.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/api/color_scheme.hpp"
#include "platform/api/webview_language.hpp"

using namespace varno::platform;

TEST(UiLanguage, EnglishOnlyForAnEnTagAsTheBootScreenDecides) {
  struct Case {
    const char* tag;
    UiLanguage language;
  } cases[] = {
      {"en-US", UiLanguage::English}, {"EN", UiLanguage::English},    {"en", UiLanguage::English},
      {"en-GB", UiLanguage::English}, {"es-ES", UiLanguage::Spanish}, {"fr", UiLanguage::Spanish},
      {"", UiLanguage::Spanish},      {"eng", UiLanguage::Spanish},   {"en_US", UiLanguage::Spanish},
      {"e", UiLanguage::Spanish},     {"en1", UiLanguage::Spanish},
  };
  // The tag must be "en" in any case, alone or followed by a hyphen: "EN" and "en-GB" are English,
  // while "eng", "en1" and the underscore form "en_US" fall to Spanish.
  for (const auto& c : cases) EXPECT_EQ(ui_language_of(c.tag), c.language) << c.tag;
}

TEST(SpellingLanguages, TheDesktopsVariantOfTheUiLanguageThenItsCommonOne) {
  struct Case {
    UiLanguage language;
    const char* desktop;
    std::vector<std::string> dictionaries;
  } cases[] = {
      {UiLanguage::Spanish, "es-MX", {"es_MX", "es_ES"}},
      {UiLanguage::Spanish, "es-ES", {"es_ES"}},
      {UiLanguage::Spanish, "es", {"es_ES"}},
      {UiLanguage::Spanish, "es-419", {"es_ES"}},   // a region, not a territory
      {UiLanguage::Spanish, "fr-FR", {"es_ES"}},    // another language: ours
      {UiLanguage::Spanish, "es-m1", {"es_ES"}},
      {UiLanguage::English, "en-GB", {"en_GB", "en_US"}},
      {UiLanguage::English, "en-us", {"en_US"}},
      {UiLanguage::English, "EN", {"en_US"}},
  };
  // A variant is used only when its language matches and its territory is two letters: "es-MX"
  // gives es_MX before es_ES, and "es-m1" only es_ES. Case is evened out, so "en-us" becomes
  // en_US, which is already the common one and is listed once.
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.language, c.desktop), c.dictionaries) << c.desktop;
}

TEST(SpellingLanguages, ADictionaryMadeOfAnEarliersFilesIsDropped) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> names;
    Files made_of;  // a name missing here cannot be told
    std::vector<std::string> kept;
  } cases[] = {
      {{"es_MX", "es_ES"}, {{"es_MX", "es"}, {"es_ES", "es"}}, {"es_MX"}},
      {{"en_GB", "en_US"}, {{"en_GB", "gb"}, {"en_US", "us"}}, {"en_GB", "en_US"}},
      {{"es_MX", "es_ES"}, {{"es_ES", "es"}}, {"es_MX", "es_ES"}},  // the first one elsewhere
      {{"es_MX", "es_ES"}, {}, {"es_MX", "es_ES"}},
      {{"a", "b", "c"}, {{"a", "x"}, {"b", "y"}, {"c", "x"}}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    // nullopt says the files behind a name are unknown, which is not the same as being equal to
    // another unknown.
    auto files = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.made_of.find(name);
      return it == c.made_of.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The earliest name wins, and the comparison reaches past neighbours: c is dropped because a
    // already uses x, though b stands between them. Names with unknown files are kept.
    EXPECT_EQ(distinct_dictionaries(c.names, files), c.kept) << c.names.front();
  }
}

TEST(ContextMenuTable, EveryCommandHasItsOwnRule) {
  // A command without a row would fall to Other and vanish from every menu.
  for (int i = 0; i <= static_cast<int>(MenuCommand::Custom); ++i) {
    const auto command = static_cast<MenuCommand>(i);
    // The loop ends at Custom, so the check covers the whole enumeration only while Custom is the
    // last value and the values run without gaps. A command added after it would not be tested.
    EXPECT_EQ(menu_rule(command).command, command) << i;
  }
  std::set<MenuCommand> seen;
  // insert() reports false for a command already seen, so two rows for one command fail here.
  for (const auto& rule : kMenuRules) EXPECT_TRUE(seen.insert(rule.command).second) << static_cast<int>(rule.command);
}

TEST(ContextMenuTable, KeepsWhatWorksInThisWindowWhereItWorks) {
  // A debug build matters only together with a service page in these places: InspectElement is
  // kept in debug_service and nowhere else.
  const MenuPlace boot{.service_page = false, .debug_build = false};
  const MenuPlace service{.service_page = true, .debug_build = false};
  const MenuPlace debug_service{.service_page = true, .debug_build = true};
  struct Case {
    MenuCommand command;
    bool on_boot, on_service, on_debug_service;
  } cases[] = {
      {MenuCommand::Back, true, true, true},
      {MenuCommand::Reload, true, true, true},
      {MenuCommand::Cut, true, true, true},
      {MenuCommand::Paste, true, true, true},
      {MenuCommand::SelectAll, true, true, true},
      {MenuCommand::SpellingGuess, true, true, true},
      {MenuCommand::IgnoreSpelling, true, true, true},
      {MenuCommand::CopyLink, true, true, true},
      {MenuCommand::CopyImage, true, true, true},
      {MenuCommand::OpenLink, true, true, true},
      {MenuCommand::OpenLinkInNewWindow, false, false, false},
      {MenuCommand::OpenImageInNewWindow, false, false, false},
      {MenuCommand::OpenFrameInNewWindow, false, false, false},
      {MenuCommand::OpenMediaInNewWindow, false, false, false},
      {MenuCommand::DownloadLink, false, true, true},
      {MenuCommand::DownloadImage, false, true, true},
      {MenuCommand::DownloadMedia, false, true, true},
      {MenuCommand::InspectElement, false, false, true},
      {MenuCommand::InputMethods, false, false, false},
      {MenuCommand::InsertUnicode, false, false, false},
      {MenuCommand::Other, false, false, false},
      {MenuCommand::MediaControls, true, true, true},
  };
  // Commands that open a new window are dropped in all three places, and downloads are kept only
  // on the service page.
  for (const auto& c : cases) {
    const int id = static_cast<int>(c.command);
    EXPECT_EQ(keep_menu_item(c.command, boot), c.on_boot) << id;
    EXPECT_EQ(keep_menu_item(c.command, service), c.on_service) << id;
    EXPECT_EQ(keep_menu_item(c.command, debug_service), c.on_debug_service) << id;
  }
  // Both the scheme and the address count: the same host over plain http is not the service page,
  // nor are the local page and an empty address.
  EXPECT_TRUE(menu_place("https://varno.example/app/", false).service_page);
  EXPECT_FALSE(menu_place("varno://localhost/index.html", false).service_page);
  EXPECT_FALSE(menu_place("http://varno.example/app/", false).service_page);
  EXPECT_FALSE(menu_place("", false).service_page);
}

TEST(ColorScheme, ThePortalDecidesWhereItStatesAPreferenceElseTheDesktop) {
  struct Case {
    std::uint32_t portal;
    bool desktop_dark;
    ColorScheme shown;
  } cases[] = {
      {1, false, ColorScheme::Dark},  {1, true, ColorScheme::Dark},   {2, true, ColorScheme::Light},
      {2, false, ColorScheme::Light}, {0, true, ColorScheme::Dark},   {0, false, ColorScheme::Light},
      {3, true, ColorScheme::Dark},   {7, false, ColorScheme::Light},
  };
  // 1 means dark and 2 light whatever the desktop says; 0 and unknown values such as 3 or 7 state
  // no preference, so 3 with a dark desktop shows dark.
  for (const auto& c : cases)
    EXPECT_EQ(effective_color_scheme(color_scheme_from_portal(c.portal), c.desktop_dark), c.shown)
        << c.portal << " " << c.desktop_dark;
  EXPECT_EQ(effective_color_scheme(std::nullopt, true), ColorScheme::Dark);  // no portal at all

  // Either argument can make the theme dark, by the ending "-dark" in the first or ":dark" in the
  // second. "Darkly" shows that the word merely appearing in the name is not enough.
  EXPECT_TRUE(theme_is_dark("Adwaita-dark", ""));
  EXPECT_TRUE(theme_is_dark("Adwaita", "Adwaita:dark"));
  EXPECT_FALSE(theme_is_dark("Adwaita", ""));
  EXPECT_FALSE(theme_is_dark("Darkly", ""));
  EXPECT_FALSE(theme_is_dark("Adwaita", "Adwaita"));
}
