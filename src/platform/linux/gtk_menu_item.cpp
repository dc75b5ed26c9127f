// One menu item of the bar or the tray: its activation, and its shortcuts as
// the window's accelerators or as keys the page sees first.
#include <gdk/gdkkeysyms.h>

#include "platform/linux/gtk_menu.hpp"

namespace varno::platform::gtk {
namespace {

struct ItemLink {
  GtkMenus* menus;
  GtkMenus::Slot* slot;
  MenuItem::Kind kind;
  std::string id;
  StandardCommand command;
};

// Cut, copy, paste and select all are the engine's own key bindings: the page
// sees those keys first and may take them. Undo and redo have none, so their
// keys are the menu's, which runs them through the engine's editing commands.
bool is_page_key_command(StandardCommand c) {
  switch (c) {
    case StandardCommand::Cut:
    case StandardCommand::Copy:
    case StandardCommand::Paste:
    case StandardCommand::SelectAll:
      return true;
    default:
      return false;
  }
}

guint keyval_of(const std::string& key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'A' && c <= 'Z') return GDK_KEY_a + static_cast<guint>(c - 'A');
    if (c >= '0' && c <= '9') return GDK_KEY_0 + static_cast<guint>(c - '0');
    switch (c) {
      case '=': return GDK_KEY_equal;
      case '-': return GDK_KEY_minus;
      case ',': return GDK_KEY_comma;
      case '.': return GDK_KEY_period;
      case '/': return GDK_KEY_slash;
      default: return 0;
    }
  }
  if (key == "Plus") return GDK_KEY_plus;
  if (key == "NumAdd") return GDK_KEY_KP_Add;
  if (key == "NumSub") return GDK_KEY_KP_Subtract;
  if (key.size() == 4 && key.starts_with("Num")) return GDK_KEY_KP_0 + static_cast<guint>(key[3] - '0');
  if (key.size() >= 2 && key[0] == 'F') return GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
  return 0;
}

GdkModifierType mask_of(uint8_t m) {
  int mask = 0;
  if (m & modifiers::kControl) mask |= GDK_CONTROL_MASK;
  if (m & modifiers::kShift) mask |= GDK_SHIFT_MASK;
  if (m & modifiers::kAlt) mask |= GDK_MOD1_MASK;
  if (m & modifiers::kSuper) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  if (link->kind == MenuItem::Kind::Custom) link->menus->send(link->id);
  else link->menus->run(link->slot, link->command);
}

}  // namespace

GtkWidget* make_menu_item(GtkMenus& menus, GtkMenus::Slot* slot, const MenuItem& item, GtkAccelGroup* accel) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
  if (item.kind == MenuItem::Kind::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    if (accel != nullptr) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), make_menu_item(menus, slot, child, accel));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
    return w;
  }
  auto* link = new ItemLink{&menus, slot, item.kind, item.id, item.command};
  g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), link,
                        [](gpointer p, GClosure*) { delete static_cast<ItemLink*>(p); },
                        static_cast<GConnectFlags>(0));
  bool first = true;
  for (const auto& s : item.shortcuts) {
    const guint key = keyval_of(s.key);
    if (key == 0) continue;
    const auto mask = mask_of(s.modifiers);
    if (first) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
      if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mask);
    }
    // Those keys stay the page's; the menu only names them.
    const bool engine_key = item.kind == MenuItem::Kind::Standard && is_page_key_command(item.command);
    if (item.page_first && slot != nullptr && !engine_key) add_page_key(*slot, key, mask, w);
    else if (accel != nullptr && !engine_key)
      gtk_widget_add_accelerator(w, "activate", accel, key, mask, static_cast<GtkAccelFlags>(0));
    first = false;
  }
  return w;
}

}  // namespace varno::platform::gtk
