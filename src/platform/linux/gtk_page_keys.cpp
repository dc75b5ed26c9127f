// Keys the page sees before the menu: a web application's own undo, find and
// zoom keys work as in a browser tab, and the menu item acts only on what the
// page leaves alone.
//
// The engine takes every key press its view is given and answers the page's
// verdict later: a press the page did not handle comes back to the window as
// the same event, to be handled as if the view had not taken it. So the window
// does not bind these keys; it lets a press go on to the view once and acts
// when it comes back.
#include <gdk/gdkkeysyms.h>

#include "platform/linux/gtk_menu.hpp"

namespace varno::platform::gtk {
namespace {

// Enough for any burst of these keys a user types before the page answers.
constexpr size_t kMostSent = 16;

bool same_press(const GtkMenus::Slot::SentKey& k, const GdkEventKey* e) {
  return k.time == e->time && k.keyval == e->keyval && k.keycode == e->hardware_keycode && k.state == e->state;
}

// What the press means in the keyboard's first layout: a shortcut named with a
// Latin letter still works with another alphabet's layout active.
guint first_layout_keyval(const GdkEventKey* e) {
  if (e->group == 0) return e->keyval;
  guint keyval = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  if (!gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode, static_cast<GdkModifierType>(e->state), 0,
                                           &keyval, nullptr, nullptr, nullptr))
    return e->keyval;
  return keyval;
}

bool matches(const GtkMenus::Slot::PageKey& k, const GdkEventKey* e) {
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  for (const guint keyval : {e->keyval, first_layout_keyval(e)}) {
    if (gdk_keyval_to_lower(keyval) == gdk_keyval_to_lower(k.keyval) && mods == k.mods) return true;
    // A key the layout reaches with Shift ("+" on many) is named without it.
    if (keyval == k.keyval && (mods & ~guint{GDK_SHIFT_MASK}) == (k.mods & ~guint{GDK_SHIFT_MASK})) return true;
  }
  return false;
}

GtkWidget* item_for(const GtkMenus::Slot& s, const GdkEventKey* e) {
  for (const auto& k : s.page_keys)
    if (matches(k, e)) return k.item;
  return nullptr;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto& s = *static_cast<GtkMenus::Slot*>(data);
  GtkWidget* item = item_for(s, e);
  if (item == nullptr) return FALSE;
  // A field of the window's own (the find bar) has no page to ask.
  if (gtk_window_get_focus(s.window) != GTK_WIDGET(s.view)) {
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return TRUE;
  }
  for (auto it = s.sent_keys.begin(); it != s.sent_keys.end(); ++it) {
    if (!same_press(*it, e)) continue;
    s.sent_keys.erase(it);
    // The page left it alone. The view is given it once more only because it
    // expects its returned press back and would otherwise hold on to the next.
    gtk_window_propagate_key_event(s.window, e);
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return TRUE;
  }
  if (s.sent_keys.size() == kMostSent) s.sent_keys.pop_front();
  s.sent_keys.push_back({e->time, e->keyval, e->hardware_keycode, e->state});
  // On to the view through the window's own handling; no accelerator has it.
  return FALSE;
}

}  // namespace

void add_page_key(GtkMenus::Slot& slot, guint keyval, GdkModifierType mods, GtkWidget* item) {
  slot.page_keys.push_back({keyval, mods, item});
}

void connect_page_keys(GtkMenus::Slot& slot) {
  g_signal_connect(slot.window, "key-press-event", G_CALLBACK(on_key), &slot);
}

}  // namespace varno::platform::gtk
