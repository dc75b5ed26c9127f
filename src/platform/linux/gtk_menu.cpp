// The menu bar of every window, above its page, with the find bar over the page.
#include "platform/linux/gtk_menu.hpp"

#include "platform/linux/gtk_find_bar.hpp"
#include "platform/linux/gtk_loop.hpp"

namespace varno::platform::gtk {

Result<> GtkMenus::set_menu_bar(std::vector<MenuItem> bar, AboutPanel about) {
  on_main_thread_only();
  if (auto r = check_menu_items(bar, true); !r) return r;
  bar_ = std::move(bar);
  about_ = std::move(about);
  for (auto& s : slots_) build_bar(*s);
  return {};
}

void GtkMenus::build_bar(Slot& s) {
  if (s.bar != nullptr) gtk_widget_destroy(s.bar);
  if (s.accel) gtk_window_remove_accel_group(s.window, s.accel.get());
  s.bar = nullptr;
  s.accel.reset();
  s.page_keys.clear();
  if (bar_.empty()) return;
  s.accel = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(s.window, s.accel.get());
  s.bar = gtk_menu_bar_new();
  for (const auto& item : bar_)
    gtk_menu_shell_append(GTK_MENU_SHELL(s.bar), make_menu_item(*this, &s, item, s.accel.get()));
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
  connect_find_keys(s);
  connect_page_keys(s);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &s);
  slots_.push_back(std::move(slot));
  build_bar(s);
  return GTK_WIDGET(s.box);
}

void GtkMenus::forget(Slot* slot) {
  // The window's widgets go with it; the accelerators are ours, and the web
  // view may outlive its window for a moment (a print job holds it).
  slot->accel.reset();
  forget_find_bar(*slot);
  // Menu items keep their link to the slot until they are destroyed, which
  // happens with the window, after this; nothing activates them in between.
  // Never through the loop: the platform, and with it the loop, may be gone
  // before the loop would run it.
  slots_.remove_if([slot](const auto& p) { return p.get() == slot; });
}

void GtkMenus::send(const std::string& id) {
  // Delivered from the loop: the handler may take the window away.
  loop_.post([this, id] {
    // handler_ is read when the task runs, not when the item was chosen. The id is captured by
    // copy, since the item that held it may be gone by then.
    if (handler_) handler_(id);
  });
}

void GtkMenus::on_window_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<GtkMenus::Slot*>(data);
  s->menus->forget(s);
}

}  // namespace varno::platform::gtk
