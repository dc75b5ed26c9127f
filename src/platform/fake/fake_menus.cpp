/*
 * Stores checked menus and trays in fields and turns a test's click into a loop task; a refused
 * call leaves the fields unchanged.
 */
#include "platform/fake/fake_menus.hpp"

namespace varno::platform::fake {

Result<> FakeMenus::set_menu_bar(std::vector<MenuItem> items, AboutPanel panel) {
  if (auto r = check_menu_items(items, true); !r) return r;
  bar = std::move(items);
  about = std::move(panel);
  ++bars_installed;
  return {};
}

Result<> FakeMenus::create_tray(const TraySettings& settings) {
  if (auto r = check_menu_items(settings.menu, false); !r) return r;
  for (const auto& t : trays)
    if (t.id == settings.id) return fail("a tray icon `" + settings.id + "` exists already");
  if (fail_tray) return fail("cannot create the tray icon");
  trays.push_back(settings);
  return {};
}

void FakeMenus::activate(const std::string& id) {
  // The handler is looked up when the task runs, so one set after the click but before the pump
  // hears it.
  loop_.post([this, id] {
    if (handler_) handler_(id);
  });
}

}  // namespace varno::platform::fake
