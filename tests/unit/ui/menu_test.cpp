/*
 * Runs the menus, tray, zoom and boot screen against a fake platform and checks what its windows,
 * opener and menus recorded. A `Fixture` holds one app, its fake platform and a temporary zoom
 * file. Work posted by the app waits in the fake loop, so a test has to act, pump and only then
 * look. Tables cover the shortcut texts and menu identifiers, while the boot screen tests play a
 * sequence of loads and failures through one window.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/fake/fake_platform.hpp"
#include "platform/posix/system.hpp"
#include "shell/app.hpp"
#include "ui/boot_return.hpp"
#include "ui/menu.hpp"
#include "ui/setup.hpp"
#include "ui/zoom.hpp"

namespace varno::ui {
namespace {

namespace fs = std::filesystem;
using platform::MenuItem;
using platform::Shortcut;
namespace mods = platform::modifiers;

TEST(ShortcutText, ParsesTheUsualFormsAndLeavesAnythingElseWithoutAShortcut) {
  // The rows pin down these rules: names match in any letter case, the key comes last, and exactly
  // one key is taken. Command and Ctrl both mean kControl, so `CmdOrCtrl+Ctrl` repeats a modifier
  // and is refused. A final `++` reads as the Plus key, but `++N` leaves an empty part. F1 to F24
  // may stand alone, while a letter needs a modifier other than Shift.
  const struct {
    const char* text;
    std::optional<Shortcut> want;
  } rows[] = {
      {"CmdOrCtrl+N", Shortcut{mods::kControl, "N"}},
      {"cmdorctrl+n", Shortcut{mods::kControl, "N"}},
      {"CommandOrControl+R", Shortcut{mods::kControl, "R"}},
      {"Command+Q", Shortcut{mods::kControl, "Q"}},
      {"Shift+CmdOrCtrl+Z", Shortcut{mods::kControl | mods::kShift, "Z"}},
      {"Ctrl+Alt+T", Shortcut{mods::kControl | mods::kAlt, "T"}},
      {"Option+Super+L", Shortcut{mods::kAlt | mods::kSuper, "L"}},
      {"F11", Shortcut{0, "F11"}},
      {"Shift+F3", Shortcut{mods::kShift, "F3"}},
      {"Alt+f4", Shortcut{mods::kAlt, "F4"}},
      {"F24", Shortcut{0, "F24"}},
      {"CmdOrCtrl+Plus", Shortcut{mods::kControl, "Plus"}},
      {"CmdOrCtrl++", Shortcut{mods::kControl, "Plus"}},
      {"CmdOrCtrl+=", Shortcut{mods::kControl, "="}},
      {"CmdOrCtrl+-", Shortcut{mods::kControl, "-"}},
      {"CmdOrCtrl+minus", Shortcut{mods::kControl, "-"}},
      {"CmdOrCtrl+0", Shortcut{mods::kControl, "0"}},
      {"CmdOrCtrl+numadd", Shortcut{mods::kControl, "NumAdd"}},
      {"CmdOrCtrl+NumSub", Shortcut{mods::kControl, "NumSub"}},
      {"CmdOrCtrl+num0", Shortcut{mods::kControl, "Num0"}},
      {"CmdOrCtrl+num", std::nullopt},
      {"CmdOrCtrl+num10", std::nullopt},
      // Not of the form, or a key this keyboard does not name that way.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"+N", std::nullopt},
      {"CmdOrCtrl++N", std::nullopt},
      {"CmdOrCtrl+NN", std::nullopt},
      {"CmdOrCtrl+N+M", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"CmdOrCtrl+Ctrl+N", std::nullopt},
      {" CmdOrCtrl+N", std::nullopt},
      {"CmdOrCtrl+ N", std::nullopt},
      {"CmdOrCtrl+Ñ", std::nullopt},
      {"F0", std::nullopt},
      {"F01", std::nullopt},
      {"F25", std::nullopt},
      {"Ctrl+F100", std::nullopt},
      // A key alone, or shifted, would be the user's typing.
      {"N", std::nullopt},
      {"Shift+N", std::nullopt},
      {"=", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = parse_shortcut(row.text);
    EXPECT_EQ(got.has_value(), row.want.has_value()) << row.text;
    if (got && row.want) {
      EXPECT_EQ(got->key, row.want->key) << row.text;
      EXPECT_EQ(got->modifiers, row.want->modifiers) << row.text;
    }
  }
}

// An initialized app on a fake platform, with a main window unless a test asks for none. The zoom
// file lasts only as long as its fixture, whose destructor deletes the directory.
struct Fixture {
  explicit Fixture(bool with_window = true, std::vector<shell::Feature> features = {}) {
    // The process id keeps parallel runs apart, and the counter keeps fixtures of one process
    // apart, as when a test holds two at once.
    dir = fs::temp_directory_path() / ("varno-ui-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // Nothing here creates `dir` or `cfg`, so saving a zoom level has to create the directories
    // first.
    zoom_file = dir / "cfg" / std::string(kZoomFilename);
    shell::Context ctx;
    ctx.config.product_name = "VARNO";
    ctx.config.version_text = "1.4.0";
    ctx.config.service_host = "varno.test";
    ctx.config.support_address = "ayuda@varno.test";
    ctx.config.copyright = "© 2026 VARNO";
    app = std::make_unique<shell::App>(std::move(ctx), "k", std::move(features), nullptr,
                                       platform::system_entropy(), platform::system_processes(),
                                       std::vector<std::string>{});
    // The app takes ownership of the platform, while `fake` keeps a plain pointer for the tests.
    // Checks are EXPECT because googletest's ASSERT macros can't be used in a constructor.
    EXPECT_TRUE(app->initialize([this]() -> Result<std::unique_ptr<platform::Platform>> {
      auto p = std::make_unique<platform::fake::FakePlatform>();
      fake = p.get();
      return p;
    }));
    if (with_window) {
      EXPECT_TRUE(app->create_window(main_window_settings(app->config())));
      // Creating the window can record calls of its own; clearing them leaves only what the test
      // causes.
      window().calls.clear();
    }
  }
  ~Fixture() {
    // Passing an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  platform::fake::FakeWindow& window() { return *fake->windows.at(0); }
  // Handles the item and then drains the loop, so whatever it posted is done before the test
  // looks.
  void event(std::string_view id) {
    handle_menu_event(*app, zoom_file, id);
    fake->loop_.pump();
  }
  static inline int made = 0;
  fs::path dir, zoom_file;
  std::unique_ptr<shell::App> app;
  platform::fake::FakePlatform* fake = nullptr;
};

// The host check runs in the page itself, so on the boot screen, whose host is localhost, the
// script leaves the address alone.
const std::string kNewConversation =
    "if (location.hostname === 'varno.test') { location.hash = '#/chat/nueva'; }";

TEST(MenuHandler, EachItemDoesItsOneThingAndLeavesAHiddenWindowAsItIs) {
  // Each row holds the whole expected effect of one identifier: scripts run, addresses opened and
  // window calls in order. The two tray rows expect the window to be restored before it is shown,
  // and focused last.
  const struct {
    const char* id;
    std::vector<std::string> evaluated, opened, calls;
  } rows[] = {
      {"nueva", {kNewConversation}, {}, {}},
      {"recargar", {"location.reload()"}, {}, {}},
      {"ayuda", {}, {"https://varno.test/ayuda/"}, {}},
      {"soporte", {}, {"mailto:ayuda@varno.test"}, {}},
      {"bandeja_abrir", {}, {}, {"is_minimized", "unminimize", "show", "is_visible", "is_minimized", "set_focus"}},
      {"bandeja_nueva", {kNewConversation}, {}, {"is_minimized", "unminimize", "show", "is_visible", "is_minimized", "set_focus"}},
      // Exact, case-sensitive identifiers; anything else is nothing.
      {"Nueva", {}, {}, {}},
      {"nueva ", {}, {}, {}},
      {"", {}, {}, {}},
      {"bandeja_salir", {}, {}, {}},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.window().minimized = true;
    f.window().visible = false;
    f.event(row.id);
    EXPECT_EQ(f.window().webview_.evaluated, row.evaluated) << row.id;
    EXPECT_EQ(f.fake->opener_.opened, row.opened) << row.id;
    // Reads of position and size don't change the window, so they are filtered out before
    // comparing.
    std::vector<std::string> asked;
    for (const auto& c : f.window().calls)
      if (c != "outer_position" && c != "inner_size") asked.push_back(c);
    EXPECT_EQ(asked, row.calls) << row.id;
    EXPECT_EQ(f.window().minimized, row.calls.empty()) << row.id;
  }
}

TEST(MenuHandler, WithoutAMainWindowOnlyTheAddressesOpenAndAFailedOpenIsDropped) {
  for (const char* id : {"nueva", "recargar", "bandeja_abrir", "bandeja_nueva", "acercar", "tamano_real"}) {
    Fixture f(false);
    f.event(id);
    EXPECT_TRUE(f.fake->windows.empty()) << id;
    EXPECT_TRUE(f.fake->opener_.opened.empty()) << id;
    // The zoom items among these must not save a level when there is no window to apply it to.
    EXPECT_FALSE(fs::exists(f.zoom_file)) << id;
  }
  Fixture f(false);
  // The fake records an address even when opening it fails, so the list shows that the failure of
  // `ayuda` didn't stop `soporte`.
  f.fake->opener_.failing = true;
  f.event("ayuda");
  f.event("soporte");
  EXPECT_EQ(f.fake->opener_.opened, (std::vector<std::string>{"https://varno.test/ayuda/", "mailto:ayuda@varno.test"}));
}

TEST(MenuHandler, ZoomItemsStepTheMainWindowsLevelAndKeepIt) {
  Fixture f;
  auto& view = f.window().webview_;
  f.event("acercar");
  f.event("acercar");
  EXPECT_DOUBLE_EQ(view.zoom, 1.25);
  EXPECT_DOUBLE_EQ(read_zoom_file(f.zoom_file), 1.25);
  // Twenty steps down have to end exactly at the lowest level and not below it.
  for (int i = 0; i < 20; ++i) f.event("alejar");
  EXPECT_DOUBLE_EQ(view.zoom, kMinZoom);
  EXPECT_DOUBLE_EQ(read_zoom_file(f.zoom_file), kMinZoom);
  f.event("tamano_real");
  EXPECT_DOUBLE_EQ(view.zoom, 1.0);
  EXPECT_DOUBLE_EQ(read_zoom_file(f.zoom_file), 1.0);

  // A later launch's main window opens at the kept level.
  f.event("alejar");
  // `next` has a directory of its own, so the 0.9 it shows, one step below 1.0, can only come from
  // the file of `f`. That file still exists because `f` is alive.
  Fixture next;
  apply_kept_zoom(next.window(), f.zoom_file);
  EXPECT_DOUBLE_EQ(next.window().webview_.zoom, 0.9);
}

// Separators become `-`, so one comparison covers the items, their order and the dividers.
std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.kind == MenuItem::Kind::Separator ? "-" : i.label);
  return out;
}

TEST(MenuBar, InstalledThroughThePlatformItsEventsReachTheHandler) {
  Fixture f;
  ASSERT_TRUE(install_menu_bar(*f.app, f.zoom_file));
  const auto& menus = f.fake->menus_;
  EXPECT_EQ(labels(menus.bar), (std::vector<std::string>{"VARNO", "Archivo", "Edición", "Ver", "Ventana", "Ayuda"}));
  EXPECT_EQ(labels(menus.bar[0].items), (std::vector<std::string>{"Acerca de VARNO", "-", "Salir de VARNO"}));
  EXPECT_EQ(labels(menus.bar[5].items),
            (std::vector<std::string>{"Centro de ayuda de VARNO", "Escribir a ayuda@varno.test"}));
  const auto& nueva = menus.bar[1].items[0];
  EXPECT_EQ(nueva.id, "nueva");
  EXPECT_EQ(nueva.shortcuts, (std::vector<Shortcut>{{mods::kControl, "N"}}));
  // The page's own undo, find and zoom keys go to it first; the window keys never.
  std::vector<std::string> page_first;
  for (const auto& sub : menus.bar)
    for (const auto& item : sub.items)
      if (item.page_first) page_first.push_back(item.label);
  EXPECT_EQ(page_first, (std::vector<std::string>{"Deshacer", "Rehacer", "Buscar…", "Acercar", "Alejar", "Tamaño real"}));
  EXPECT_EQ(menus.about.name, "VARNO");
  EXPECT_EQ(menus.about.title, "Acerca de VARNO");
  EXPECT_EQ(menus.about.copyright, "© 2026 VARNO");
  EXPECT_EQ(menus.about.website, "https://varno.test");

  // `activate` only queues the event; nothing may be evaluated or opened until the pump runs the
  // handler.
  f.fake->menus_.activate("nueva");
  f.fake->menus_.activate("ayuda");
  EXPECT_TRUE(f.window().webview_.evaluated.empty()) << "events arrive on the loop";
  f.fake->loop_.pump();
  EXPECT_EQ(f.window().webview_.evaluated, (std::vector<std::string>{kNewConversation}));
  EXPECT_EQ(f.fake->opener_.opened, (std::vector<std::string>{"https://varno.test/ayuda/"}));
}

TEST(Tray, ATrayTheSystemRefusesEndsTheSetupBeforeAnyWindow) {
  Fixture f(false);
  const MainWindowOptions options{f.zoom_file, std::nullopt, nullptr};
  f.fake->menus_.fail_tray = true;
  auto r = setup(*f.app, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cannot create the tray icon");
  EXPECT_TRUE(f.fake->windows.empty());

  // The same app can run setup again after the refusal. Exactly one tray afterwards shows that the
  // failed try left none behind.
  f.fake->menus_.fail_tray = false;
  ASSERT_TRUE(setup(*f.app, options));
  ASSERT_EQ(f.fake->menus_.trays.size(), 1u);
  const auto& tray = f.fake->menus_.trays[0];
  EXPECT_EQ(tray.id, "varno");
  EXPECT_EQ(tray.title, "VARNO");
  EXPECT_EQ(labels(tray.menu), (std::vector<std::string>{"Abrir VARNO", "Nueva conversación", "-", "Salir de VARNO"}));
  const std::string svg(reinterpret_cast<const char*>(tray.icon_svg.data()), tray.icon_svg.size());
  EXPECT_NE(svg.find("width=\"44\" height=\"44\""), std::string::npos) << svg.substr(0, 200);
  EXPECT_EQ(f.fake->windows.size(), 1u);
}

TEST(BootScreenReturn, CountsFailedHandOversUntilAPageOfTheServiceLoads) {
  Fixture f(true, {boot_screen_feature()});
  auto& view = f.window().webview_;
  using K = platform::LoadFailure::Kind;
  // Plays one failed load and returns the address where the view ended up after the feature
  // reacted. `url` is copied into the view before it is moved into the failure, so the order of
  // these two lines matters.
  auto fail = [&](K kind, std::string url) {
    view.url_ = url;
    view.fail_load({kind, std::move(url)});
    f.fake->loop_.pump();
    return view.url_;
  };
  auto loaded = [&](std::string url) {
    view.finish_load(std::move(url));
    f.fake->loop_.pump();
  };
  const std::string app_url = "https://varno.test/app/";
  EXPECT_EQ(fail(K::Network, app_url), "varno://localhost/index.html?fallos=1");
  // The boot screen loading on the way says nothing about the service.
  loaded("varno://localhost/index.html?fallos=1");
  EXPECT_EQ(fail(K::Tls, app_url), "varno://localhost/index.html?fallos=2");
  EXPECT_EQ(fail(K::ProcessGone, app_url), "varno://localhost/index.html?fallos=3");
  // The boot screen's own failure stays where it is, its process gone goes back.
  EXPECT_EQ(fail(K::Network, "varno://localhost/index.html"), "varno://localhost/index.html");
  // The count goes from 3 to 4, so a lost process counts even on the boot screen, unlike the
  // network failure just before.
  EXPECT_EQ(fail(K::ProcessGone, "varno://localhost/index.html"), "varno://localhost/index.html?fallos=4");
  loaded(app_url);
  // Loading a page of the service set the count back to 0, which makes this failure number 1 and
  // not 5.
  EXPECT_EQ(fail(K::Network, app_url + "otra"), "varno://localhost/index.html?fallos=1");
  // However long it fails, the count stays a small number.
  for (int i = 0; i < 100; ++i) fail(K::Network, app_url);
  // One earlier failure and 100 more would give 101; the count stops at 30.
  EXPECT_EQ(view.url_, "varno://localhost/index.html?fallos=30");
  EXPECT_EQ(boot_screen_address(0), "varno://localhost/index.html");
}

TEST(SetupRoutine, StartsTheUpdateTaskOnceAtTheFirstPageOfTheServiceNotAtSetup) {
  int started = 0;
  Fixture f(false, {boot_screen_feature([&started](shell::App&) { ++started; })});
  // Setup creates the window here, which is why `view` is taken only afterwards.
  ASSERT_TRUE(setup(*f.app, {f.zoom_file, std::nullopt, nullptr}));
  auto& view = f.window().webview_;
  f.fake->loop_.pump();
  EXPECT_EQ(started, 0);
  view.finish_load("varno://localhost/index.html");
  f.fake->loop_.pump();
  EXPECT_EQ(started, 0) << "the boot screen is no page of the service";
  view.finish_load("https://varno.test/app/");
  // Two service pages load before a single pump, and the callback must still run just once.
  view.finish_load("https://varno.test/app/otra");
  f.fake->loop_.pump();
  EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace varno::ui
