// The find bar over a window's page: the engine's find controller, with the
// matches counted as the user types.
#include "platform/linux/gtk_find_bar.hpp"

#include <gdk/gdkkeysyms.h>

namespace varno::platform::gtk {
namespace {

// Runs the in-page search of one window: what is typed in the entry goes to the web view's find
// controller, and the controller's signals bring back whether it was found and how many matches
// there are. The slot carries the state shared by all handlers: the view, the widgets and the
// match position behind the count label. Typing starts a new search, while keys and buttons step
// through the current one. The bar is built once, then shown and hidden, so its text outlasts a
// close.
WebKitFindController* finder(GtkMenus::Slot& s) { return webkit_web_view_get_find_controller(s.view); }

// Search and count take the same options, so the number shown counts the hits that stepping
// visits. Wrapping lets a step past the last match go on at the first.
constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

void show_count(GtkMenus::Slot& s) {
  const char* text = gtk_entry_get_text(s.find_entry);
  const bool searching = text != nullptr && *text != '\0';
  gtk_label_set_text(s.find_count, searching ? s.match.text(s.menus->find_bar_texts().of).c_str() : "");
}

// Starts over for the current text. The answers come later through the controller's signals, so
// the old match state is cleared first and a new word never stands beside the previous word's
// count.
void find_text(GtkMenus::Slot& s) {
  const char* text = gtk_entry_get_text(s.find_entry);
  s.match = {};
  show_count(s);
  if (text == nullptr || *text == '\0') {
    // An empty entry is no failed search: the highlights go, and so does the error colour.
    webkit_find_controller_search_finish(finder(s));
    gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(s.find_entry)), "error");
    return;
  }
  webkit_find_controller_search(finder(s), text, kFindOptions, G_MAXUINT);
  // The count is a request of its own, answered by "counted-matches"; G_MAXUINT leaves it without
  // a practical limit.
  webkit_find_controller_count_matches(finder(s), text, kFindOptions, G_MAXUINT);
}

void find_step(GtkMenus::Slot& s, bool backwards) {
  const char* text = gtk_entry_get_text(s.find_entry);
  if (text == nullptr || *text == '\0') return;
  const char* searching = webkit_find_controller_get_search_text(finder(s));
  if (searching == nullptr || g_strcmp0(searching, text) != 0) {
    find_text(s);
    // The new search selects a match by itself, so a forward step is already done. A backward one
    // still has to move: if the search landed on match 1 of 5, it wraps to 5.
    if (!backwards) return;
  }
  if (backwards) webkit_find_controller_search_previous(finder(s));
  else webkit_find_controller_search_next(finder(s));
  s.match.step(backwards);
  show_count(s);
}

void close_find_bar(GtkMenus::Slot& s) {
  webkit_find_controller_search_finish(finder(s));
  gtk_widget_hide(s.find_bar);
  // Keys go to the page again instead of to a hidden entry.
  gtk_widget_grab_focus(GTK_WIDGET(s.view));
}

gboolean on_find_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto& s = *static_cast<GtkMenus::Slot*>(data);
  const bool shift = (e->state & GDK_SHIFT_MASK) != 0;
  switch (e->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_F3:
      find_step(s, shift);
      return TRUE;
    case GDK_KEY_Escape:
      close_find_bar(s);
      return TRUE;
    default:
      // Other keys go on to the entry, or typing would stop working.
      return FALSE;
  }
}

GtkWidget* icon_button(const char* icon, const char* tip, GCallback cb, GtkMenus::Slot* s) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tip);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  // A click leaves the focus in the entry, so typing and Enter go on working.
  gtk_widget_set_can_focus(b, FALSE);
  g_signal_connect(b, "clicked", cb, s);
  return b;
}

// As in every browser.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto& s = *static_cast<GtkMenus::Slot*>(data);
  // F3 repeats the last search even with the bar closed, since the entry keeps its text. With no
  // text the key is passed on.
  if (e->keyval != GDK_KEY_F3 || s.find_entry == nullptr) return FALSE;
  const char* text = gtk_entry_get_text(s.find_entry);
  if (text == nullptr || *text == '\0') return FALSE;
  if (!gtk_widget_get_visible(s.find_bar)) {
    gtk_widget_show(s.find_bar);
    gtk_widget_grab_focus(GTK_WIDGET(s.find_entry));
  }
  find_step(s, (e->state & GDK_SHIFT_MASK) != 0);
  return TRUE;
}

}  // namespace

void open_find_bar(GtkMenus::Slot& s) {
  gtk_widget_show(s.find_bar);
  gtk_widget_grab_focus(GTK_WIDGET(s.find_entry));
  // The old text is selected, so typing replaces it, and is searched again at once because closing
  // ended its search.
  gtk_editable_select_region(GTK_EDITABLE(s.find_entry), 0, -1);
  find_text(s);
}

// Needs the slot's view and menus set. It fills in the entry and the label but not `find_bar`: the
// caller stores the returned frame there before the bar is opened.
GtkWidget* make_find_bar(GtkMenus::Slot& s) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame, 16);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  const FindBarTexts& texts = s.menus->find_bar_texts();
  const std::string &placeholder = texts.placeholder, &previous = texts.previous, &next = texts.next,
                    &close = texts.close;
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder.c_str());
  atk_object_set_name(gtk_widget_get_accessible(entry), placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 24);
  s.find_entry = GTK_ENTRY(entry);
  g_signal_connect_swapped(entry, "changed", G_CALLBACK(+[](gpointer d) {
                             find_text(*static_cast<GtkMenus::Slot*>(d));
                           }), &s);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_find_key), &s);
  gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
  GtkWidget* count = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(count), 7);
  gtk_style_context_add_class(gtk_widget_get_style_context(count), "dim-label");
  s.find_count = GTK_LABEL(count);
  gtk_box_pack_start(GTK_BOX(row), count, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("go-up-symbolic", previous.c_str(),
                                 G_CALLBACK(+[](GtkButton*, gpointer d) { find_step(*static_cast<GtkMenus::Slot*>(d), true); }),
                                 &s),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("go-down-symbolic", next.c_str(),
                                 G_CALLBACK(+[](GtkButton*, gpointer d) { find_step(*static_cast<GtkMenus::Slot*>(d), false); }),
                                 &s),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("window-close-symbolic", close.c_str(),
                                 G_CALLBACK(+[](GtkButton*, gpointer d) { close_find_bar(*static_cast<GtkMenus::Slot*>(d)); }),
                                 &s),
                     FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), row);
  gtk_widget_show_all(row);
  // Only the row is shown; a show_all on the window passes the frame by, so the bar stays hidden
  // until asked for.
  gtk_widget_set_no_show_all(frame, TRUE);

  WebKitFindController* fc = finder(s);
  g_signal_connect(fc, "found-text", G_CALLBACK(+[](WebKitFindController*, guint, gpointer d) {
                     auto& slot = *static_cast<GtkMenus::Slot*>(d);
                     gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(slot.find_entry)), "error");
                   }), &s);
  g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer d) {
                     auto& slot = *static_cast<GtkMenus::Slot*>(d);
                     gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(slot.find_entry)), "error");
                     // A failed search is a count of zero, shown without waiting for the count's
                     // own answer.
                     slot.match.counted(0);
                     show_count(slot);
                   }), &s);
  g_signal_connect(fc, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint n, gpointer d) {
                     auto& slot = *static_cast<GtkMenus::Slot*>(d);
                     slot.match.counted(n);
                     show_count(slot);
                   }), &s);
  return frame;
}

void connect_find_keys(GtkMenus::Slot& s) {
  g_signal_connect(s.window, "key-press-event", G_CALLBACK(on_window_key), &s);
}

// The controller belongs to the view, not to the bar, so its handlers are taken off by their slot
// pointer before the slot goes; otherwise a late answer would reach a dead slot.
void forget_find_bar(GtkMenus::Slot& s) {
  if (s.view != nullptr) g_signal_handlers_disconnect_by_data(finder(s), &s);
}

}  // namespace varno::platform::gtk
