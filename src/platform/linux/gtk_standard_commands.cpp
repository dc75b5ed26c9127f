// The system's own commands of the menus. The edit items run the engine's
// editing commands on the page, or act on a field of the window's own.
#include "platform/linux/gtk_about.hpp"
#include "platform/linux/gtk_find_bar.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_menu.hpp"

namespace varno::platform::gtk {

// Quit is handled ahead of the slot check because it needs no window, and so it also works from
// the tray, whose items carry a null slot.
void GtkMenus::run(Slot* slot, StandardCommand command) {
  if (command == StandardCommand::Quit) {
    if (quit_) quit_();
    else (void)loop_.request_exit(0);
    return;
  }
  // The tray's menu belongs to no window: it has nothing else to run.
  if (slot == nullptr) return;
  Slot& s = *slot;
  // The focus widget decides where edit commands go. An entry such as the find bar's is a
  // GtkEditable and takes them itself; with the web view focused, or nothing at all, field is null
  // and the page gets them.
  GtkWidget* focus = gtk_window_get_focus(s.window);
  GtkEditable* field = focus != nullptr && GTK_IS_EDITABLE(focus) ? GTK_EDITABLE(focus) : nullptr;
  // A null on_field means that a field has no such action: Undo with the find bar focused does
  // nothing, rather than changing the page behind it.
  auto edit = [&](void (*on_field)(GtkEditable*), const char* engine_command) {
    if (field != nullptr) {
      if (on_field != nullptr) on_field(field);
      return;
    }
    webkit_web_view_execute_editing_command(s.view, engine_command);
  };
  // A window not yet realized has no GdkWindow; its state then counts as 0, so ToggleFullscreen
  // asks for fullscreen.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(s.window));
  const auto state = gw != nullptr ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
  switch (command) {
    case StandardCommand::About:
      show_about(s.window, about_);
      break;
    // Acts like the window manager's close button, so handlers of the delete event can still
    // refuse.
    case StandardCommand::CloseWindow: gtk_window_close(s.window); break;
    case StandardCommand::Undo: edit(nullptr, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardCommand::Redo: edit(nullptr, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardCommand::Cut: edit(gtk_editable_cut_clipboard, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardCommand::Copy: edit(gtk_editable_copy_clipboard, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardCommand::Paste: edit(gtk_editable_paste_clipboard, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardCommand::SelectAll:
      // Selecting needs a range, which edit() cannot pass on; an end of -1 means the end of the
      // text.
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
