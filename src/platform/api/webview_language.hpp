// The language of the web view's own menus, dialogs and spell checking: the one
// the boot screen speaks, so a window never mixes two. What they say is the
// program's (WebViewTexts, handed over in the platform's options); a backend
// only shows it.
//
// The engine's context menu is filtered through a table of portable command
// names: a backend maps its engine's stock actions onto them, keeps or drops
// each item as the table says, and relabels the kept ones the program names.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

enum class UiLanguage { Spanish, English };

// The boot screen's rule: English when the web view's first language begins
// with "en" followed by nothing or by a character that is no letter, digit or
// underscore ("en-US", "EN"); Spanish for anything else ("eng", "en_US", "fr").
constexpr UiLanguage ui_language_of(std::string_view tag) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (tag.size() < 2 || lower(tag[0]) != 'e' || lower(tag[1]) != 'n') return UiLanguage::Spanish;
  if (tag.size() == 2) return UiLanguage::English;
  const char next = tag[2];
  const bool word = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                    (next >= '0' && next <= '9') || next == '_';
  return word ? UiLanguage::Spanish : UiLanguage::English;
}

// The message-catalogue language ("es", "en") for the toolkit's and the engine's
// own texts.
constexpr std::string_view language_code(UiLanguage language) {
  return language == UiLanguage::English ? "en" : "es";
}

// Dictionaries for spell checking in the UI language, most wanted first, as
// language_TERRITORY names: the desktop's own variant where it speaks the UI
// language ("es-MX" -> "es_MX"), then the language's common one. A backend
// skips a dictionary that is not installed.
inline std::vector<std::string> spelling_languages(UiLanguage language, std::string_view desktop_tag) {
  const std::string_view code = language_code(language);
  const std::string fallback = language == UiLanguage::English ? "en_US" : "es_ES";
  std::vector<std::string> out;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (desktop_tag.size() == 5 && lower(desktop_tag[0]) == code[0] && lower(desktop_tag[1]) == code[1] &&
      (desktop_tag[2] == '-' || desktop_tag[2] == '_')) {
    const char a = upper(desktop_tag[3]), b = upper(desktop_tag[4]);
    if (a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z') {
      std::string variant{code};
      variant += '_';
      variant += a;
      variant += b;
      if (variant != fallback) out.push_back(std::move(variant));
    }
  }
  out.push_back(fallback);
  return out;
}

// The dictionaries worth loading: a later name whose files are those of an
// earlier one (Debian installs every Spanish territory as a link to "es_ES")
// is dropped, since each name is loaded whole and would only take its memory
// twice. `files` names what a dictionary is made of, or nothing where it cannot
// tell, and such a name is kept.
template <class Files>
std::vector<std::string> distinct_dictionaries(std::vector<std::string> names, Files&& files) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (auto& name : names) {
    const std::optional<std::string> made_of = files(name);
    if (made_of) {
      bool repeated = false;
      for (const auto& s : seen) repeated = repeated || s == *made_of;
      if (repeated) continue;
      seen.push_back(*made_of);
    }
    out.push_back(std::move(name));
  }
  return out;
}

// ------------------------------------------------------------ script dialogs

struct DialogTexts {
  std::string title;  // every dialog a page opens is the program's own
  std::string ok;
  std::string cancel;
  // A page that asks before it is left.
  std::string leave_question;
  std::string leave_detail;
  std::string leave;
  std::string print_title;
};

// ------------------------------------------------------------ find bar

struct FindBarTexts {
  std::string placeholder;
  std::string previous;
  std::string next;
  std::string close;
  std::string of;  // "3 de 12"
};

// Which match is shown, out of how many, as the find bar counts them: a new
// search starts at the first, stepping wraps around at either end, and a
// count that shrinks under the current match brings it back into range.
struct MatchPosition {
  unsigned current = 0;  // 1-based; 0 with no match
  unsigned count = 0;

  void counted(unsigned n) {
    count = n;
    if (n == 0) current = 0;
    else if (current == 0 || current > n) current = 1;
  }
  void step(bool backwards) {
    if (count == 0) return;
    current = backwards ? (current <= 1 ? count : current - 1) : (current >= count ? 1 : current + 1);
  }
  // `of` as the find bar's texts say it.
  std::string text(std::string_view of) const {
    return std::to_string(current) + " " + std::string(of) + " " + std::to_string(count);
  }
};

// ------------------------------------------------------------ context menu

enum class MenuCommand {
  Other,  // an action this table does not know: a newer engine's
  OpenLink,
  OpenLinkInNewWindow,
  DownloadLink,
  CopyLink,
  OpenImageInNewWindow,
  DownloadImage,
  CopyImage,
  CopyImageAddress,
  OpenFrameInNewWindow,
  Back,
  Forward,
  Stop,
  Reload,
  Copy,
  Cut,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  InputMethods,
  InsertUnicode,
  InsertEmoji,
  SpellingGuess,
  NoGuessesFound,
  IgnoreSpelling,
  LearnSpelling,
  IgnoreGrammar,
  FontMenu,
  Bold,
  Italic,
  Underline,
  Outline,
  InspectElement,
  OpenMediaInNewWindow,
  CopyMediaLink,
  DownloadMedia,
  MediaControls,  // play, pause, mute, loop, controls, full screen: labels that follow the media's state
  Custom,         // added by the program itself
};

// Where the menu opens.
struct MenuPlace {
  bool service_page = false;  // an https page of the service, not the boot screen
  bool debug_build = false;
};

// What a backend does with an item of the engine's menu.
struct MenuRule {
  MenuCommand command;
  bool keep_on_boot_screen;
  bool keep_on_service_page;
  bool debug_only;
};

// Only one window exists, so nothing opens "in a new window"; the boot screen
// has nothing to download, while the service's downloads go to the download
// flow; the input-method and control-character submenus are the toolkit's old
// extras, whose labels no catalogue of ours covers and which the desktop's own
// input method already serves; the inspector is a developer's tool.
inline constexpr std::array kMenuRules{
    MenuRule{MenuCommand::Other, false, false, false},
    MenuRule{MenuCommand::OpenLink, true, true, false},
    MenuRule{MenuCommand::OpenLinkInNewWindow, false, false, false},
    MenuRule{MenuCommand::DownloadLink, false, true, false},
    MenuRule{MenuCommand::CopyLink, true, true, false},
    MenuRule{MenuCommand::OpenImageInNewWindow, false, false, false},
    MenuRule{MenuCommand::DownloadImage, false, true, false},
    MenuRule{MenuCommand::CopyImage, true, true, false},
    MenuRule{MenuCommand::CopyImageAddress, true, true, false},
    MenuRule{MenuCommand::OpenFrameInNewWindow, false, false, false},
    MenuRule{MenuCommand::Back, true, true, false},
    MenuRule{MenuCommand::Forward, true, true, false},
    MenuRule{MenuCommand::Stop, true, true, false},
    MenuRule{MenuCommand::Reload, true, true, false},
    MenuRule{MenuCommand::Copy, true, true, false},
    MenuRule{MenuCommand::Cut, true, true, false},
    MenuRule{MenuCommand::Paste, true, true, false},
    MenuRule{MenuCommand::PasteAsPlainText, true, true, false},
    MenuRule{MenuCommand::Delete, true, true, false},
    MenuRule{MenuCommand::SelectAll, true, true, false},
    MenuRule{MenuCommand::InputMethods, false, false, false},
    MenuRule{MenuCommand::InsertUnicode, false, false, false},
    MenuRule{MenuCommand::InsertEmoji, true, true, false},
    MenuRule{MenuCommand::SpellingGuess, true, true, false},
    MenuRule{MenuCommand::NoGuessesFound, true, true, false},
    MenuRule{MenuCommand::IgnoreSpelling, true, true, false},
    MenuRule{MenuCommand::LearnSpelling, true, true, false},
    MenuRule{MenuCommand::IgnoreGrammar, true, true, false},
    MenuRule{MenuCommand::FontMenu, true, true, false},
    MenuRule{MenuCommand::Bold, true, true, false},
    MenuRule{MenuCommand::Italic, true, true, false},
    MenuRule{MenuCommand::Underline, true, true, false},
    MenuRule{MenuCommand::Outline, true, true, false},
    MenuRule{MenuCommand::InspectElement, true, true, true},
    MenuRule{MenuCommand::OpenMediaInNewWindow, false, false, false},
    MenuRule{MenuCommand::CopyMediaLink, true, true, false},
    MenuRule{MenuCommand::DownloadMedia, false, true, false},
    MenuRule{MenuCommand::MediaControls, true, true, false},
    MenuRule{MenuCommand::Custom, true, true, false},
};

constexpr const MenuRule& menu_rule(MenuCommand command) {
  for (const auto& rule : kMenuRules)
    if (rule.command == command) return rule;
  return kMenuRules.front();
}

constexpr bool keep_menu_item(MenuCommand command, MenuPlace place) {
  const MenuRule& rule = menu_rule(command);
  if (rule.debug_only && !place.debug_build) return false;
  return place.service_page ? rule.keep_on_service_page : rule.keep_on_boot_screen;
}

// The service's pages are its https pages; anything else in the window (the
// boot screen at the app scheme, a blank page) is ours.
constexpr MenuPlace menu_place(std::string_view page_url, bool debug_build) {
  return {.service_page = page_url.starts_with("https://"), .debug_build = debug_build};
}

// ------------------------------------------------------------ all of them

// What the web view's own menus and dialogs say in one language. The program
// owns the words; a backend only shows them.
struct WebViewTexts {
  DialogTexts dialogs;
  FindBarTexts find_bar;
  // The labels of the context menu's kept items; an item without one keeps the
  // engine's own (it names a state, or the suggestion).
  std::map<MenuCommand, std::string> menu_labels;
};

}  // namespace varno::platform
