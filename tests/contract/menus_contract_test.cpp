// The menus' and the zoom's share of the contract, on every backend.
#include <gtest/gtest.h>

#include "backend.hpp"

using namespace varno;
using namespace varno::platform;

namespace {

// An array, not a pointer, so its size is known; that size includes the literal's closing null
// byte.
constexpr unsigned char kSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='44' height='44'><rect width='44' height='44'/></svg>";

MenuItem custom(std::string id, std::string label) {
  return {.kind = MenuItem::Kind::Custom, .id = std::move(id), .label = std::move(label)};
}

MenuItem submenu(std::string label, std::vector<MenuItem> items) {
  return {.kind = MenuItem::Kind::Submenu, .label = std::move(label), .items = std::move(items)};
}

TEST(MenusSeam, AMenuBarOfSubmenusIsInstalledInWindowsAndMalformedOnesAreRefused) {
  auto backend = contract::make_backend();
  ASSERT_TRUE(backend);
  auto& menus = backend->platform().menus();
  const MenuItem quit{.kind = MenuItem::Kind::Standard, .label = "Salir", .command = StandardCommand::Quit,
                      .shortcuts = {{modifiers::kControl, "Q"}}};
  // Each refused bar has one fault: an item at the top level that is no submenu, a custom item
  // without an identifier, a separator with one, and a submenu without a label.
  EXPECT_FALSE(menus.set_menu_bar({custom("a", "A")}, {}));
  EXPECT_FALSE(menus.set_menu_bar({submenu("M", {custom("", "sin identificador")})}, {}));
  EXPECT_FALSE(menus.set_menu_bar({submenu("M", {MenuItem{.kind = MenuItem::Kind::Separator, .id = "x"}})}, {}));
  EXPECT_FALSE(menus.set_menu_bar({submenu("", {quit})}, {}));
  // The valid bar reuses `quit` from the last refused one, which shows that the empty label was at
  // fault there and not the item.
  const std::vector<MenuItem> bar{
      submenu("Archivo", {custom("nueva", "Nueva"), MenuItem{}, quit}),
      submenu("Ver", {custom("acercar", "Acercar"), submenu("Más", {custom("x", "X")})})};
  ASSERT_TRUE(menus.set_menu_bar(bar, {.name = "VARNO", .copyright = "©", .website = "https://varno.test"}));

  // Created after the bar was set and before it is replaced, so both orders of bar and window are
  // covered.
  auto w = backend->platform().create_window({.label = "con-menu"});
  ASSERT_TRUE(w);
  // Installing again replaces the bar, in the window that exists as well.
  ASSERT_TRUE(menus.set_menu_bar({bar[1]}, {.name = "VARNO"}));
  ASSERT_TRUE((*w)->show());
  backend->turn();

  auto& view = (*w)->webview();
  EXPECT_DOUBLE_EQ(view.zoom_level(), 1.0);
  ASSERT_TRUE(view.set_zoom_level(1.5));
  EXPECT_DOUBLE_EQ(view.zoom_level(), 1.5);
  // Zero is refused, and the check that follows shows a refused level leaves the earlier 1.5 in
  // force.
  EXPECT_FALSE(view.set_zoom_level(0));
  EXPECT_DOUBLE_EQ(view.zoom_level(), 1.5);
}

TEST(MenusSeam, OneTrayIconPerIdentifierAndADesktopWithoutAnIconHostIsNoError) {
  auto backend = contract::make_backend();
  ASSERT_TRUE(backend);
  auto& menus = backend->platform().menus();
  TraySettings tray{.id = "contrato", .title = "VARNO", .icon_name = "contrato-symbolic", .icon_svg = kSvg,
                    .menu = {custom("abrir", "Abrir"), MenuItem{},
                             MenuItem{.kind = MenuItem::Kind::Standard, .label = "Salir",
                                      .command = StandardCommand::Quit}}};
  ASSERT_TRUE(menus.create_tray(tray));
  // The same settings were accepted a moment ago, so only the repeated identifier can be the
  // reason for this refusal.
  EXPECT_FALSE(menus.create_tray(tray));
  // A new identifier rules out the duplicate as the cause; what remains is the custom item without
  // an identifier, which is refused in a tray menu as in a menu bar.
  tray.id = "otro";
  tray.menu.push_back(custom("", "sin identificador"));
  EXPECT_FALSE(menus.create_tray(tray));
}

}  // namespace
