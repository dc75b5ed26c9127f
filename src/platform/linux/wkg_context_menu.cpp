// The web view's context menu: the engine's stock items go through the
// portable table, which keeps what works in this one window, drops the rest,
// and gives the kept ones the program's labels.
#include <map>
#include <string>

#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

#ifdef NDEBUG
// This one flag feeds both the filtering in on_context_menu and the developer extras in
// connect_context_menu, so the menu table and the engine's settings follow the same build.
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// The result is used twice in filter: it decides whether an item stays and it is the key for its
// label. Actions that share a command therefore share both; MEDIA_PLAY and MEDIA_MUTE, for
// instance, both give MediaControls and cannot be kept or dropped apart.
MenuCommand command_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return MenuCommand::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return MenuCommand::OpenLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return MenuCommand::DownloadLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return MenuCommand::CopyLink;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return MenuCommand::OpenImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return MenuCommand::DownloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return MenuCommand::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return MenuCommand::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return MenuCommand::OpenFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return MenuCommand::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return MenuCommand::Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return MenuCommand::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return MenuCommand::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return MenuCommand::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return MenuCommand::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return MenuCommand::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return MenuCommand::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return MenuCommand::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return MenuCommand::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return MenuCommand::InputMethods;
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return MenuCommand::InsertUnicode;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return MenuCommand::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return MenuCommand::SpellingGuess;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return MenuCommand::NoGuessesFound;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return MenuCommand::IgnoreSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return MenuCommand::LearnSpelling;
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return MenuCommand::IgnoreGrammar;
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU: return MenuCommand::FontMenu;
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD: return MenuCommand::Bold;
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC: return MenuCommand::Italic;
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE: return MenuCommand::Underline;
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return MenuCommand::Outline;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return MenuCommand::InspectElement;
    // Video and audio have separate engine actions but one portable command, here and in the two
    // pairs below. The engine's own action is still used when an item is rebuilt, so the kind of
    // media is not lost.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return MenuCommand::OpenMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return MenuCommand::CopyMediaLink;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return MenuCommand::DownloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MenuCommand::MediaControls;
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: return MenuCommand::Custom;
    // An engine action with no case above lands here, so an unknown item is still put to
    // keep_menu_item instead of slipping past it.
    default: return MenuCommand::Other;
  }
}

// Separators are kept only between two kept groups.
void tidy_separators(WebKitContextMenu* menu) {
  bool previous_was_separator = true;  // nothing above the first item
  // Removing an item changes the list the menu owns, so the walk goes over a copy. The copy is
  // shallow: it holds no references, and an item must not be touched once it has been removed.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    // The flag stays true after a removal, so a whole run collapses to its first separator. With
    // [sep, A, sep, sep, B, sep] the first and the third separator go, leaving [A, sep, B, sep];
    // the last one is dealt with after the loop.
    if (separator && previous_was_separator)
      webkit_context_menu_remove(menu, item);
    else
      previous_was_separator = separator;
  }
  g_list_free(items);
  // Counted afresh after the removals. The test for zero matters because n is unsigned and n - 1
  // would wrap. One look at the end is enough, as the loop has left no two separators in a row.
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
}

// Edits the menu in place, one level per call; a kept submenu gets the same treatment with the
// same place and labels, including its own tidying of separators.
void filter(WebKitContextMenu* menu, MenuPlace place, const std::map<MenuCommand, std::string>& labels) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  // The index of the current item in the live menu, not in the copied list. It moves on for kept
  // items and separators only: with [kept, dropped, kept] the three are looked at with position 0,
  // 1 and 1.
  guint position = 0;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // Separators pass for now, since which of them are needed is known only after the items around
    // them have been judged. They take up a slot, so they count.
    if (webkit_context_menu_item_is_separator(item)) {
      ++position;
      continue;
    }
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const MenuCommand command = command_of(action);
    // The next item moves up into this slot, so position stays as it is.
    if (!keep_menu_item(command, place)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (WebKitContextMenu* sub = webkit_context_menu_item_get_submenu(item)) filter(sub, place, labels);
    // The engine's labels come from its catalogue, which may lack a text; ours
    // are the program's. A relabelled stock item still acts on what was clicked,
    // and stays unavailable where the engine made it so ("Back" with no
    // history). A check item keeps the engine's: its label goes with its state.
    GAction* engine_action = webkit_context_menu_item_get_gaction(item);
    // A GAction has a state type only if it carries a state, which is how a check item is told
    // from a plain one.
    const bool checkable = engine_action != nullptr && g_action_get_state_type(engine_action) != nullptr;
    if (const auto label = labels.find(command);
        label != labels.end() && !checkable && webkit_context_menu_item_get_submenu(item) == nullptr) {
      // A stock item is replaced rather than renamed. It is built from the same engine action, so
      // only the text differs.
      WebKitContextMenuItem* relabelled =
          webkit_context_menu_item_new_from_stock_action_with_label(action, label->second.c_str());
      // The new item comes with an action of its own, which knows nothing of the old one's enabled
      // state; that has to be carried over by hand.
      GAction* ours = webkit_context_menu_item_get_gaction(relabelled);
      if (engine_action != nullptr && !g_action_get_enabled(engine_action) && G_IS_SIMPLE_ACTION(ours))
        g_simple_action_set_enabled(G_SIMPLE_ACTION(ours), FALSE);
      // The new item takes the slot and pushes the old one down, which is then removed: [A, old,
      // B] at position 1 becomes [A, new, old, B], then [A, new, B]. The old item goes last
      // because engine_action belongs to it.
      webkit_context_menu_insert(menu, relabelled, static_cast<gint>(position));
      webkit_context_menu_remove(menu, item);
    }
    ++position;
  }
  g_list_free(items);
  tidy_separators(menu);
}

// The menu is changed before the engine shows it. Returning TRUE suppresses it, FALSE lets the
// engine show what is left.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  filter(menu, menu_place(uri != nullptr ? uri : "", kDebugBuild), web->platform().texts().menu_labels);
  // Nothing left: no empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void connect_context_menu(WebKitWebView* view, WkgWebView& web) {
  // The inspector is a developer's tool: only a debug build can open it.
  if (kDebugBuild) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  // The handler keeps a bare pointer to web, so web must stay alive for as long as the view can
  // raise this signal.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &web);
}

}  // namespace varno::platform::gtk
