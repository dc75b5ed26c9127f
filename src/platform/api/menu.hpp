// The application's menus: the menu bar of its windows, the icon in the
// desktop's status area with its menu, and the About panel.
//
// Threads: main thread only. Item events reach the handler on the main thread,
// after the call that caused them has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace varno::platform {

// The system's own commands. Each acts through the system and sends no item
// event; the edit commands act on what has the keyboard focus in the window.
enum class StandardCommand {
  About,
  Quit,  // the system's terminate request: the loop ends with status 0
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullscreen,
  Minimize,
  ToggleMaximize,
  Find,  // the find bar over the page
};

namespace modifiers {
inline constexpr uint8_t kControl = 1;
inline constexpr uint8_t kShift = 2;
inline constexpr uint8_t kAlt = 4;
inline constexpr uint8_t kSuper = 8;
}  // namespace modifiers

// One key with its modifiers. `key` is an upper-case letter, a digit, "F1" to
// "F24", one of "Plus", "=", "-", ",", ".", "/", or of the keypad "NumAdd",
// "NumSub" and "Num0" to "Num9".
struct Shortcut {
  uint8_t modifiers = 0;
  std::string key;
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

struct MenuItem {
  enum class Kind { Custom, Standard, Separator, Submenu };
  Kind kind = Kind::Separator;
  std::string id;                     // Custom: what its event carries
  std::string label;                  // everything but a separator
  StandardCommand command = StandardCommand::About;  // Standard
  // The first is the one the menu shows; the others act the same.
  std::vector<Shortcut> shortcuts;
  // Its shortcuts reach the page first, as in a browser tab: the item acts
  // only when the page leaves the key alone (does not prevent its default).
  bool page_first = false;
  std::vector<MenuItem> items;        // Submenu
};

struct AboutPanel {
  std::string name;
  std::string title;  // the panel's own window
  std::optional<std::string> version;
  std::string copyright;
  std::string website;  // empty: none
};

struct TraySettings {
  std::string id;
  std::string title;      // what the desktop shows for the icon
  std::string icon_name;  // the name the icon is exported under
  // A monochrome SVG the desktop recolours to suit its panel.
  std::span<const unsigned char> icon_svg;
  std::vector<MenuItem> menu;  // custom items, separators, the Quit command
  // The custom item a click on the icon itself stands for, where the desktop
  // sends such clicks (the panel's host activates the item); empty: none, the
  // click only opens the menu.
  std::string activate_id;
};

// The rules set_menu_bar and create_tray hold every backend to.
inline Result<> check_menu_items(const std::vector<MenuItem>& items, bool top_level) {
  for (const auto& item : items) {
    using K = MenuItem::Kind;
    if (top_level && item.kind != K::Submenu) return fail("a menu bar holds submenus only");
    if (item.kind == K::Custom && item.id.empty()) return fail("a menu item needs an identifier");
    if (item.kind != K::Custom && !item.id.empty()) return fail("only custom menu items carry an identifier");
    if (item.kind != K::Submenu && !item.items.empty()) return fail("only a submenu holds items");
    if (item.kind != K::Separator && item.label.empty()) return fail("a menu item needs a label");
    if (item.kind == K::Submenu) {
      if (auto r = check_menu_items(item.items, false); !r) return r;
    }
  }
  return {};
}

using MenuEventHandler = std::function<void(const std::string& id)>;

class Menus {
 public:
  virtual ~Menus() = default;
  // Installs `bar` in every window, those that exist and those made later,
  // replacing the bar installed before. Its top level holds submenus only, a
  // custom item needs an identifier, and separators and standard items carry
  // neither identifier nor items.
  virtual Result<> set_menu_bar(std::vector<MenuItem> bar, AboutPanel about) = 0;
  // The events of every menu: the bar and the tray's.
  virtual void set_event_handler(MenuEventHandler handler) = 0;
  // The icon stays until the platform releases everything. A desktop that
  // shows no such icons is no error; an icon the system refuses to make is.
  virtual Result<> create_tray(const TraySettings& settings) = 0;
};

}  // namespace varno::platform
