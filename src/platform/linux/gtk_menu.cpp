// The menu bar and the find bar of a window. The edit items run the engine's
// editing commands on the page, or act on a field of the window's own.
#include "platform/linux/gtk_menu.hpp"

#include <gdk/gdkkeysyms.h>

#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_services.hpp"

namespace varno::platform::gtk {

namespace {

// The website link goes through the open operation, as every address the
// program hands out does: the toolkit's own launcher would give the browser
// the program's language settings instead of the desktop's.
gboolean on_about_link(GtkAboutDialog*, gchar* uri, gpointer) {
  if (uri != nullptr) (void)make_opener()->open(uri, std::nullopt);
  return TRUE;
}

void forget_about(GObject* parent) { g_object_set_data(parent, "varno-about", nullptr); }

// One panel per window, brought forward when asked for again.
void show_about(GtkWindow* parent, const AboutPanel& about) {
  constexpr const char* kKey = "varno-about";
  if (auto* open = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), kKey))) {
    gtk_window_present(open);
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  g_object_set(dialog, "program-name", about.name.c_str(), "version",
               about.version ? about.version->c_str() : nullptr, "copyright", about.copyright.c_str(),
               "website", about.website.empty() ? nullptr : about.website.c_str(), "logo-icon-name",
               nullptr, "title", ("Acerca de " + about.name).c_str(), nullptr);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "activate-link", G_CALLBACK(on_about_link), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_object_set_data(G_OBJECT(parent), kKey, dialog);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(forget_about), parent);
  gtk_widget_show(dialog);
}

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

// ------------------------------------------------------------ find bar

WebKitFindController* finder(GtkMenus::Slot& s) { return webkit_web_view_get_find_controller(s.view); }

constexpr guint kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

void show_count(GtkMenus::Slot& s) {
  const char* text = gtk_entry_get_text(s.find_entry);
  const bool searching = text != nullptr && *text != '\0';
  gtk_label_set_text(s.find_count, searching ? s.match.text(s.menus->language()).c_str() : "");
}

void find_text(GtkMenus::Slot& s) {
  const char* text = gtk_entry_get_text(s.find_entry);
  s.match = {};
  show_count(s);
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder(s));
    gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(s.find_entry)), "error");
    return;
  }
  webkit_find_controller_search(finder(s), text, kFindOptions, G_MAXUINT);
  webkit_find_controller_count_matches(finder(s), text, kFindOptions, G_MAXUINT);
}

void find_step(GtkMenus::Slot& s, bool backwards) {
  const char* text = gtk_entry_get_text(s.find_entry);
  if (text == nullptr || *text == '\0') return;
  const char* searching = webkit_find_controller_get_search_text(finder(s));
  if (searching == nullptr || g_strcmp0(searching, text) != 0) {
    find_text(s);
    if (!backwards) return;
  }
  if (backwards) webkit_find_controller_search_previous(finder(s));
  else webkit_find_controller_search_next(finder(s));
  s.match.step(backwards);
  show_count(s);
}

void open_find_bar(GtkMenus::Slot& s) {
  gtk_widget_show(s.find_bar);
  gtk_widget_grab_focus(GTK_WIDGET(s.find_entry));
  gtk_editable_select_region(GTK_EDITABLE(s.find_entry), 0, -1);
  find_text(s);
}

void close_find_bar(GtkMenus::Slot& s) {
  webkit_find_controller_search_finish(finder(s));
  gtk_widget_hide(s.find_bar);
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
      return FALSE;
  }
}

// F3 goes on finding once the bar has been closed, as in every browser.
gboolean on_window_key(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto& s = *static_cast<GtkMenus::Slot*>(data);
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

GtkWidget* icon_button(const char* icon, const char* tip, GCallback cb, GtkMenus::Slot* s) {
  GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(b, tip);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(b, FALSE);
  g_signal_connect(b, "clicked", cb, s);
  return b;
}

GtkWidget* make_find_bar(GtkMenus::Slot& s) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_end(frame, 16);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  const FindBarTexts texts = find_bar_texts(s.menus->language());
  const std::string placeholder(texts.placeholder), previous(texts.previous), next(texts.next), close(texts.close);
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
  gtk_widget_set_no_show_all(frame, TRUE);

  WebKitFindController* fc = finder(s);
  g_signal_connect(fc, "found-text", G_CALLBACK(+[](WebKitFindController*, guint, gpointer d) {
                     auto& slot = *static_cast<GtkMenus::Slot*>(d);
                     gtk_style_context_remove_class(gtk_widget_get_style_context(GTK_WIDGET(slot.find_entry)), "error");
                   }), &s);
  g_signal_connect(fc, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer d) {
                     auto& slot = *static_cast<GtkMenus::Slot*>(d);
                     gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(slot.find_entry)), "error");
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

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkMenus::Slot*>(data);
  s->menus->forget(s);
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

Result<> GtkMenus::set_menu_bar(std::vector<MenuItem> bar, AboutPanel about) {
  if (auto r = check_menu_items(bar, true); !r) return r;
  bar_ = std::move(bar);
  about_ = std::move(about);
  for (auto& s : slots_) build_bar(*s);
  return {};
}

void GtkMenus::build_bar(Slot& s) {
  if (s.bar != nullptr) gtk_widget_destroy(s.bar);
  if (s.accel != nullptr) {
    gtk_window_remove_accel_group(s.window, s.accel);
    g_object_unref(s.accel);
  }
  s.bar = nullptr;
  s.accel = nullptr;
  s.page_keys.clear();
  if (bar_.empty()) return;
  s.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(s.window, s.accel);
  s.bar = gtk_menu_bar_new();
  for (const auto& item : bar_) gtk_menu_shell_append(GTK_MENU_SHELL(s.bar), make_menu_item(*this, &s, item, s.accel));
  gtk_box_pack_start(s.box, s.bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(s.box, s.bar, 0);
  if (gtk_widget_get_visible(GTK_WIDGET(s.window))) gtk_widget_show_all(s.bar);
}

GtkWidget* GtkMenus::wrap(GtkWindow* window, WebKitWebView* view) {
  auto slot = std::make_unique<Slot>();
  Slot& s = *slot;
  s.menus = this;
  s.window = window;
  s.view = view;
  s.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  s.find_bar = make_find_bar(s);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), s.find_bar);
  gtk_box_pack_end(s.box, overlay, TRUE, TRUE, 0);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), &s);
  connect_page_keys(s);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &s);
  slots_.push_back(std::move(slot));
  build_bar(s);
  return GTK_WIDGET(s.box);
}

void GtkMenus::forget(Slot* slot) {
  // The window's widgets go with it; the accelerators are ours, and the web
  // view may outlive its window for a moment (a print job holds it).
  if (slot->accel != nullptr) g_object_unref(slot->accel);
  slot->accel = nullptr;
  if (slot->view != nullptr) g_signal_handlers_disconnect_by_data(finder(*slot), slot);
  // Menu items keep their link to the slot until they are destroyed, which
  // happens with the window, after this; nothing activates them in between.
  // Never through the loop: the platform, and with it the loop, may be gone
  // before the loop would run it.
  slots_.remove_if([slot](const auto& p) { return p.get() == slot; });
}

void GtkMenus::send(const std::string& id) {
  // Delivered from the loop: the handler may take the window away.
  loop_.post([this, id] {
    if (handler_) handler_(id);
  });
}

void GtkMenus::run(Slot* slot, StandardCommand command) {
  if (command == StandardCommand::Quit) {
    if (quit_) quit_();
    else (void)loop_.request_exit(0);
    return;
  }
  // The tray's menu belongs to no window: it has nothing else to run.
  if (slot == nullptr) return;
  Slot& s = *slot;
  GtkWidget* focus = gtk_window_get_focus(s.window);
  GtkEditable* field = focus != nullptr && GTK_IS_EDITABLE(focus) ? GTK_EDITABLE(focus) : nullptr;
  auto edit = [&](void (*on_field)(GtkEditable*), const char* engine_command) {
    if (field != nullptr) {
      if (on_field != nullptr) on_field(field);
      return;
    }
    webkit_web_view_execute_editing_command(s.view, engine_command);
  };
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
  const auto state = gw != nullptr ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  switch (command) {
    case StandardCommand::About:
      show_about(s.window, about_);
      break;
    case StandardCommand::CloseWindow: gtk_window_close(s.window); break;
    case StandardCommand::Undo: edit(nullptr, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardCommand::Redo: edit(nullptr, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardCommand::Cut: edit(gtk_editable_cut_clipboard, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardCommand::Copy: edit(gtk_editable_copy_clipboard, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardCommand::Paste: edit(gtk_editable_paste_clipboard, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardCommand::SelectAll:
      if (field != nullptr) gtk_editable_select_region(field, 0, -1);
      else webkit_web_view_execute_editing_command(s.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardCommand::ToggleFullscreen:
      if (state & GDK_WINDOW_STATE_FULLSCREEN) gtk_window_unfullscreen(s.window);
      else gtk_window_fullscreen(s.window);
      break;
    case StandardCommand::Minimize: gtk_window_iconify(s.window); break;
    case StandardCommand::ToggleMaximize:
      if (gtk_window_is_maximized(s.window)) gtk_window_unmaximize(s.window);
      else gtk_window_maximize(s.window);
      break;
    case StandardCommand::Find: open_find_bar(s); break;
    case StandardCommand::Quit: break;
  }
}

}  // namespace varno::platform::gtk
