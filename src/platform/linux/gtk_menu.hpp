// Menus of the GTK backend: a menu bar at the top of every window (gtk_menu.cpp)
// made of items (gtk_menu_item.cpp) that run the system's own commands
// (gtk_standard_commands.cpp) or send the program's, a find bar over its page
// (gtk_find_bar.cpp), and the icon in the desktop's status area through the
// StatusNotifierItem protocol (sni_tray.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/menu.hpp"
#include "platform/api/platform.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_threads.hpp"

namespace varno::platform::gtk {

class GtkLoop;

class GtkMenus final : public Menus {
 public:
  GtkMenus(GtkLoop& loop, const PlatformOptions& options, FindBarTexts find_bar);
  ~GtkMenus() override;

  Result<> set_menu_bar(std::vector<MenuItem> bar, AboutPanel about) override;
  void set_event_handler(MenuEventHandler handler) override {
    on_main_thread_only();
    handler_ = std::move(handler);
  }
  // What the quit items do; without one they end the loop at once.
  void set_quit_handler(std::function<void()> quit) { quit_ = std::move(quit); }
  Result<> create_tray(const TraySettings& settings) override;

  // What a new window holds: the menu bar above the page, the find bar over it.
  GtkWidget* wrap(GtkWindow* window, WebKitWebView* view);
  // The tray icon goes (the shell's clean-up).
  void release();

  struct Slot;
  // What an item does: a standard command in its window (none for the tray's),
  // or the program's own item event.
  void run(Slot* slot, StandardCommand command);
  void send(const std::string& id);
  const FindBarTexts& find_bar_texts() const { return find_bar_; }

 private:
  void build_bar(Slot& slot);
  void forget(Slot* slot);
  static void on_window_destroy(GtkWidget*, gpointer slot);

  GtkLoop& loop_;
  PlatformOptions options_;
  FindBarTexts find_bar_;
  std::vector<MenuItem> bar_;
  AboutPanel about_;
  MenuEventHandler handler_;
  std::function<void()> quit_;
  std::list<std::unique_ptr<Slot>> slots_;
  struct Tray;
  std::vector<std::unique_ptr<Tray>> trays_;
};

// What the menus keep of one window.
struct GtkMenus::Slot {
  GtkMenus* menus = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkBox* box = nullptr;
  GtkWidget* bar = nullptr;
  GObjectPtr<GtkAccelGroup> accel;  // the window's widgets are the window's
  GtkWidget* find_bar = nullptr;
  GtkEntry* find_entry = nullptr;
  GtkLabel* find_count = nullptr;
  MatchPosition match;
  // Shortcuts of items whose keys go to the page first (gtk_page_keys.cpp).
  struct PageKey {
    guint keyval;
    GdkModifierType mods;
    GtkWidget* item;
  };
  std::vector<PageKey> page_keys;
  // Such key presses handed to the page, which the engine gives back when the
  // page left them alone.
  struct SentKey {
    guint32 time;
    guint keyval;
    guint16 keycode;
    guint state;
  };
  std::deque<SentKey> sent_keys;
};

// gtk_page_keys.cpp: the keys of page-first items, offered to the page before
// their item acts.
void add_page_key(GtkMenus::Slot& slot, guint keyval, GdkModifierType mods, GtkWidget* item);
void connect_page_keys(GtkMenus::Slot& slot);

// One menu item's activation, and the GtkMenuItem made for it.
GtkWidget* make_menu_item(GtkMenus& menus, GtkMenus::Slot* slot, const MenuItem& item, GtkAccelGroup* accel);

}  // namespace varno::platform::gtk
