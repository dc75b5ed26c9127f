// The double's menus: what was installed, kept in fields, and item events a
// test sends as a user's click would, delivered on the loop.
#pragma once

#include <string>
#include <vector>

#include "platform/api/menu.hpp"
#include "platform/fake/fake_loop.hpp"

namespace varno::platform::fake {

class FakeMenus final : public Menus {
 public:
  explicit FakeMenus(FakeLoop& loop) : loop_(loop) {}
  Result<> set_menu_bar(std::vector<MenuItem> bar, AboutPanel about) override;
  void set_event_handler(MenuEventHandler handler) override { handler_ = std::move(handler); }
  Result<> create_tray(const TraySettings& settings) override;

  // Test controls: a click on the item `id`, reported on the loop.
  void activate(const std::string& id);

  std::vector<MenuItem> bar;
  AboutPanel about;
  int bars_installed = 0;
  std::vector<TraySettings> trays;
  bool fail_tray = false;  // the system refuses to make the icon

 private:
  FakeLoop& loop_;
  MenuEventHandler handler_;
};

}  // namespace varno::platform::fake
