// What the program's own dialogs and notifications say, in the desktop's
// language: Spanish, the product's own, unless the desktop speaks English.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/webview_language.hpp"

namespace varno::navigation {

// The one language of the window: the boot screen's, the web view's menus' and
// these texts'.
using Language = platform::UiLanguage;

// By the desktop's first language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), with
// the boot screen's rule; `getenv` is injectable.
Language ui_language(const std::function<const char*(const char*)>& getenv);

struct DownloadTexts {
  std::string_view save_title;
  std::string_view save;
  std::string_view cancel;
  std::string_view unnamed;  // the name proposed when the page gives none
};
const DownloadTexts& download_texts(Language language);
// "Descarga completada: <name>"
std::string download_completed(Language language, std::string_view name);
// The window's title while downloads run: "<product>: <percent> % de <name>",
// "<product>: descargando <name>" while its size is unknown, and with more
// than one running, how many.
std::string download_progress_title(Language language, std::string_view product, std::string_view name,
                                    std::optional<int> percent, size_t running);

struct MediaTexts {
  std::string_view allow;
  std::string_view deny;
};
const MediaTexts& media_texts(Language language);
// "VARNO quiere usar el micrófono" / "la cámara" / "la cámara y el micrófono".
std::string media_question(Language language, bool camera, bool microphone);
// What a page's reading of the clipboard asks.
std::string_view clipboard_question(Language language);

}  // namespace varno::navigation
