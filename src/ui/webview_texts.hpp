// What the web view's own menus and dialogs say: the page dialogs, the print
// dialog's title, the find bar and the context menu's kept items, in the
// window's one language (the boot screen's).
#pragma once

#include "platform/api/webview_language.hpp"

namespace varno::ui {

platform::WebViewTexts webview_texts(platform::UiLanguage language);

}  // namespace varno::ui
