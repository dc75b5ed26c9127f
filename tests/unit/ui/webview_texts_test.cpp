/*
 * Checks the per-language texts that webview_texts returns and the match counter that prints one
 * of them. The anonymous helpers pull a single text out of that result, so the tests can name just
 * a language and compare strings. The counter test feeds one MatchPosition a running sequence, so
 * each expectation depends on the steps above it. The menu test walks kMenuRules itself, so a rule
 * added there is checked too.
 */
#include "ui/webview_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace varno::platform;
using varno::ui::webview_texts;

namespace {

std::string of(UiLanguage language) { return webview_texts(language).find_bar.of; }

// A missing command and an empty label both come back as "", so one emptiness check catches
// either.
std::string label(const std::map<MenuCommand, std::string>& labels, MenuCommand command) {
  const auto it = labels.find(command);
  return it == labels.end() ? "" : it->second;
}

}  // namespace

TEST(WebViewTexts, PageDialogsSpeakTheWindowsLanguage) {
  EXPECT_EQ(webview_texts(UiLanguage::Spanish).dialogs.ok, "Aceptar");
  EXPECT_EQ(webview_texts(UiLanguage::Spanish).dialogs.cancel, "Cancelar");
  EXPECT_EQ(webview_texts(UiLanguage::English).dialogs.ok, "OK");
  EXPECT_EQ(webview_texts(UiLanguage::English).dialogs.title, "VARNO");
}

TEST(FindBar, CountsMatchesAndWrapsInTheWindowsLanguage) {
  MatchPosition m;
  m.counted(12);
  EXPECT_EQ(m.text(of(UiLanguage::Spanish)), "1 de 12");
  // False steps forward and true steps back: from 1 two steps reach 3, then three steps back go 2,
  // 1, 12.
  m.step(false);
  m.step(false);
  EXPECT_EQ(m.text(of(UiLanguage::Spanish)), "3 de 12");
  m.step(true);
  m.step(true);
  m.step(true);
  EXPECT_EQ(m.text(of(UiLanguage::English)), "12 of 12") << "back past the first wraps to the last";
  m.step(false);
  EXPECT_EQ(m.current, 1u) << "on past the last wraps to the first";
  // Going back from 1 to 12 leaves the position beyond the new total of 4, so the next count has
  // to reset it to 1.
  m.step(true);
  m.counted(4);  // the page changed under the search
  EXPECT_EQ(m.text(of(UiLanguage::Spanish)), "1 de 4");
  m.counted(0);
  // With no matches a step must not wrap to 1; the position stays 0.
  m.step(false);
  EXPECT_EQ(m.text(of(UiLanguage::English)), "0 of 0");
  EXPECT_EQ(webview_texts(UiLanguage::English).find_bar.placeholder, "Find in page");
  EXPECT_EQ(webview_texts(UiLanguage::Spanish).find_bar.placeholder, "Buscar en la página");
}

TEST(ContextMenuTable, KeptFixedItemsSpeakTheUiLanguageAndStateItemsKeepTheEngines) {
  const auto spanish = webview_texts(UiLanguage::Spanish).menu_labels;
  const auto english = webview_texts(UiLanguage::English).menu_labels;
  EXPECT_EQ(label(spanish, MenuCommand::Copy), "_Copiar");
  EXPECT_EQ(label(english, MenuCommand::Copy), "_Copy");
  EXPECT_EQ(label(spanish, MenuCommand::InsertEmoji), "Insertar _emoji");
  // A suggestion's label is the word; media items name their state.
  EXPECT_FALSE(spanish.contains(MenuCommand::SpellingGuess));
  EXPECT_FALSE(english.contains(MenuCommand::MediaControls));
  // Every kept item without a state has both labels: none falls back to a
  // catalogue that may lack it.
  for (const auto& rule : kMenuRules) {
    // A rule kept on neither kind of page needs no label here.
    if (!(rule.keep_on_boot_screen || rule.keep_on_service_page)) continue;
    if (rule.command == MenuCommand::SpellingGuess || rule.command == MenuCommand::MediaControls ||
        rule.command == MenuCommand::Custom)
      continue;
    EXPECT_FALSE(label(spanish, rule.command).empty()) << static_cast<int>(rule.command);
    EXPECT_FALSE(label(english, rule.command).empty()) << static_cast<int>(rule.command);
  }
}
