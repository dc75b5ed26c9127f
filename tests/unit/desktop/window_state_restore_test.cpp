// Restoring, following and saving windows against the in-memory platform.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "platform/posix/system.hpp"
#include "desktop/window_state.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/app.hpp"

namespace fs = std::filesystem;
using namespace varno;
using desktop::WindowRecord;
using desktop::WindowStateStore;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowEvent;
using platform::WindowEventKind;
namespace flags = desktop::state_flags;

namespace {

// A window whose moves and resizes report back at once, as a desktop does while
// the program places it.
class EchoingWindow final : public platform::Window {
 public:
  // Shares ownership of the fake, so a test can keep its own pointer to it and look at the state
  // that calls through the wrapper leave there. Only the two geometry setters add anything to the
  // forwarding.
  explicit EchoingWindow(std::shared_ptr<platform::fake::FakeWindow> w) : w_(std::move(w)) {}
  std::string label() const override { return w_->label(); }
  Result<> show() override { return w_->show(); }
  Result<> hide() override { return w_->hide(); }
  using platform::Window::set_focus;
  // Declaring this override would hide any other set_focus of the base class, since C++ hides by
  // name; the using-declaration above keeps them callable on this type too.
  Result<> set_focus(const std::string& token) override { return w_->set_focus(token); }
  Result<> minimize() override { return w_->minimize(); }
  Result<> set_urgent(bool on) override { return w_->set_urgent(on); }
  Result<> unminimize() override { return w_->unminimize(); }
  Result<> maximize() override { return w_->maximize(); }
  Result<> unmaximize() override { return w_->unmaximize(); }
  Result<> set_fullscreen(bool on) override { return w_->set_fullscreen(on); }
  Result<> set_decorations(bool on) override { return w_->set_decorations(on); }
  Result<> set_title(const std::string& t) override { return w_->set_title(t); }
  Result<> center() override { return w_->center(); }
  Result<> close() override { return w_->close(); }
  Result<bool> is_visible() const override { return w_->is_visible(); }
  Result<bool> is_minimized() const override { return w_->is_minimized(); }
  Result<bool> is_maximized() const override { return w_->is_maximized(); }
  Result<bool> is_fullscreen() const override { return w_->is_fullscreen(); }
  Result<bool> is_decorated() const override { return w_->is_decorated(); }
  Result<bool> is_resizable() const override { return w_->is_resizable(); }
  Result<PhysicalPosition> outer_position() const override { return w_->outer_position(); }
  // The fake is moved first and the event goes out before the caller gets its result. A handler
  // therefore runs while the caller is still inside this call, which is what lets a test tell
  // moves made during a restore from later ones.
  Result<> set_outer_position(PhysicalPosition p) override {
    auto r = w_->set_outer_position(p);
    w_->emit({WindowEventKind::Moved, p, {}});
    return r;
  }
  Result<PhysicalSize> inner_size() const override { return w_->inner_size(); }
  // As with the position: the size is changed, then reported from within the call. The event
  // carries only the size; its position stays at the default and has no meaning for this kind.
  Result<> set_inner_size(PhysicalSize s) override {
    auto r = w_->set_inner_size(s);
    w_->emit({WindowEventKind::Resized, {}, s});
    return r;
  }
  Result<double> scale_factor() const override { return w_->scale_factor(); }
  Result<std::vector<Monitor>> available_monitors() const override {
    return w_->available_monitors();
  }
  bool has_global_position() const override { return w_->has_global_position(); }
  // The handler is registered with the wrapped fake, not here. That is why the setters emit
  // through the fake, and why a test holding the fake can reach the same handler.
  void subscribe(platform::WindowEventHandler h) override { w_->subscribe(std::move(h)); }
  platform::WebView& webview() override { return w_->webview(); }

 private:
  std::shared_ptr<platform::fake::FakeWindow> w_;
};

// GoogleTest builds a new fixture for each test, so windows, monitors and queued loop work never
// carry over from one test to the next. Within a test that loops over cases they do, and the cases
// set afresh what they depend on.
class WindowStateTest : public ::testing::Test {
 protected:
  // The window starts at 40,30 with 800 x 600, values that differ from those in kSaved, so a
  // restore that did nothing shows up in the checks. The position is written straight to the
  // field, which leaves the fake's list of calls empty for the test.
  std::shared_ptr<platform::fake::FakeWindow> make_window(const std::string& label = "principal") {
    platform::WindowSettings s;
    s.label = label;
    s.inner_size = {800, 600};
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function without a
    // value and so compiles only where the return type is void. The same holds in store_with.
    EXPECT_TRUE(fake.create_window(s));
    auto w = fake.windows.back();
    w->position = {40, 30};
    return w;
  }
  // A store whose cache holds `record` for "principal", as a loaded file would.
  std::shared_ptr<WindowStateStore> store_with(const WindowRecord& record) {
    // A folder of its own: saving makes the file's folder private, and /tmp is
    // everybody's.
    char tmpl[] = "/tmp/varno-ws-XXXXXX";
    // mkdtemp writes the generated name over the X's, so the template has to be a writable array
    // and is used as the path afterwards.
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / ".window-state.json";
    // The record makes a real trip through the file format instead of being put into the cache
    // directly. A scale of 0 is not written and reads back as unknown, so the record returns equal
    // to the one given.
    EXPECT_TRUE(desktop::write_window_state_file(file, desktop::format_window_state({{"principal", record}})));
    auto store = std::make_shared<WindowStateStore>(".window-state.json", flags::kAll);
    store->load(file);
    // The folder can go at once, since the records are in memory after the load. A test that saves
    // later names a folder of its own.
    fs::remove_all(tmpl);
    return store;
  }

  platform::fake::FakePlatform fake;
};

// In order: width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen. The
// place 100,50 and the previous place 90,40 differ so that mixing them up is noticed. The scale is
// left out and so is 0, unknown: a restore takes the 1000 x 700 as they stand.
const WindowRecord kSaved{1000, 700, 100, 50, 90, 40, false, true, true, false};

}  // namespace

// Nothing was loaded, so the store has no record for the label and takes one from the window: 800
// x 600 at 40,30, the previous place at 0,0 and the scale at 1.0. Showing and focusing come after
// that reading, hence a record that says hidden beside a window that is visible.
TEST_F(WindowStateTest, FirstRunRecordsTheWindowAsItIsAndShowsIt) {
  auto w = make_window();
  auto store = std::make_shared<WindowStateStore>(".window-state.json", flags::kAll);
  store->window_created(w);
  // Created hidden: the record says so until the window is next read.
  EXPECT_EQ(store->record("principal"),
            (WindowRecord{800, 600, 40, 30, 0, 0, false, false, true, false, 1.0}));
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
}

TEST_F(WindowStateTest, AFirstWindowFitsTheWorkAreaOfItsMonitorAndIsCentredThere) {
  using platform::LogicalSize;
  // The fitting itself: each side on its own, the minimum only where even it
  // does not fit, an unknown room changing nothing.
  const std::optional<LogicalSize> min = LogicalSize{420, 560};
  // The width 1180 fits in 1280 and stays; the height 820 is cut to 688. The minimum, 420 x 560,
  // still fits in that room and is passed back unchanged.
  EXPECT_EQ(platform::fit_into({1180, 820}, min, {1280, 688}), (platform::FittedSize{{1180, 688}, min}));
  EXPECT_EQ(platform::fit_into({1180, 820}, min, {1920, 1050}), (platform::FittedSize{{1180, 820}, min}));
  // Both sides are cut here, and the minimum is lowered with them, because 420 is more than 400
  // and 560 more than 500. Left as it was, the minimum would contradict the fitted size.
  EXPECT_EQ(platform::fit_into({1180, 820}, min, {400, 500}),
            (platform::FittedSize{{400, 500}, LogicalSize{400, 500}}));
  // A room of 0 x 0 stands for unknown, not for no space; cutting to it would give a window of no
  // size.
  EXPECT_EQ(platform::fit_into({1180, 820}, std::nullopt, {0, 0}), (platform::FittedSize{{1180, 820}, std::nullopt}));

  // The size asked for is logical, the record physical. At scale 2 the work area of 2560 x 1376 is
  // 1280 x 688 logical, so 1180 x 820 becomes 1180 x 688, which is 2360 x 1376 physical. Centred,
  // x is (2560 - 2360) / 2 = 100, and y is 64, the top of the work area, as the height fills it.
  // With room to spare, 1920 and 1080 give 370 and 130.
  struct Case {
    const char* name;
    Monitor monitor;
    WindowRecord want;  // what the first run records: size and place in physical pixels
  } cases[] = {
      {"1280 x 720 with a 32 px panel", {"m", {0, 0}, {1280, 720}, 1.0, true, {{0, 32}, {1280, 688}}},
       {1180, 688, 50, 32, 0, 0, false, false, true, false, 1.0}},
      {"a 2560 x 1440 laptop at scale 2", {"m", {0, 0}, {2560, 1440}, 2.0, true, {{0, 64}, {2560, 1376}}},
       {2360, 1376, 100, 64, 0, 0, false, false, true, false, 2.0}},
      {"room to spare", {"m", {0, 0}, {1920, 1080}, 1.0, true, {{0, 0}, {1920, 1080}}},
       {1180, 820, 370, 130, 0, 0, false, false, true, false, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The monitor has to be there before the window is made and read, because the size and the
    // centred place are worked out from its work area and scale.
    fake.monitors = {c.monitor};
    platform::WindowSettings s;
    s.label = "principal";
    s.inner_size = {1180, 820};
    s.min_inner_size = min;
    s.center = true;
    ASSERT_TRUE(fake.create_window(s));
    auto w = fake.windows.back();
    auto store = std::make_shared<WindowStateStore>(".window-state.json", flags::kAll);
    store->window_created(w);
    EXPECT_EQ(store->record("principal"), c.want);
    fake.windows.clear();
  }
}

TEST_F(WindowStateTest, SavedRecordIsAppliedInOrder) {
  auto w = make_window();
  auto store = store_with(kSaved);
  store->window_created(w);
  // The whole list is compared, so an extra, missing or swapped call fails. Monitors and scale are
  // read before the place and size that depend on them, and show and focus come last, when the
  // window already has its final geometry. There is no maximize because kSaved is not maximised.
  EXPECT_EQ(w->calls, (std::vector<std::string>{"set_decorations(true)", "available_monitors",
                                                "scale_factor", "set_outer_position", "set_inner_size",
                                                "set_fullscreen(false)", "show", "set_focus"}));
  EXPECT_EQ(w->position, (PhysicalPosition{100, 50}));
  EXPECT_EQ(w->size, (PhysicalSize{1000, 700}));
}

// With no global positions, 0,0 says nothing about where the window is. The store must then
// neither place the window nor let that reading replace the place in the file, while the size is
// still restored and saved as usual.
TEST_F(WindowStateTest, ADesktopWithoutPlacesKeepsThePlaceAsRead) {
  // Wayland: the window reads 0,0 wherever it is and cannot be placed.
  auto w = make_window();
  w->global_position = false;
  w->position = {0, 0};
  WindowRecord saved = kSaved;
  saved.maximized = true;
  auto store = store_with(saved);
  store->window_created(w);
  EXPECT_EQ(std::count(w->calls.begin(), w->calls.end(), "set_outer_position"), 0);
  EXPECT_EQ(w->size, (PhysicalSize{1000, 700}));
  // A report of 0,0 like this would otherwise push 100,50 into the previous place and put 0,0 in
  // the record.
  w->emit({WindowEventKind::Moved, {0, 0}, {}});
  // The window is changed without an event, so the new size and state can reach the file only if
  // the save reads the window again.
  w->maximized = false;
  w->size = {1100, 720};
  auto dir = fs::temp_directory_path() / ("varno-ws-wl-" + std::to_string(::getpid()));
  ASSERT_TRUE(store->save(dir, {w}, flags::kAll));
  auto got = desktop::read_window_state_file(dir / ".window-state.json").at("principal");
  fs::remove_all(dir);
  // Size, maximised state and scale come from the window as it now is; the four place values are
  // still those of the file. The scale was unknown there and is 1.0 now, since the size was read
  // together with it.
  EXPECT_EQ(got, (WindowRecord{1100, 720, saved.x, saved.y, saved.prev_x, saved.prev_y, false, true, true, false, 1.0}));

  // A first run there records no place either.
  auto fresh = make_window();
  fresh->global_position = false;
  auto empty = std::make_shared<WindowStateStore>(".window-state.json", flags::kAll);
  fresh->position = {0, 0};
  empty->window_created(fresh);
  // The place is not even asked for, which is stricter than checking the record for 0,0: that
  // value would look the same had it been read.
  EXPECT_EQ(std::count(fresh->calls.begin(), fresh->calls.end(), "outer_position"), 0);
}

// A monitor's right and bottom edges are outside it: x = 1919 counts as on a 1920-wide monitor, x
// = 1920 does not. A window that touches a monitor is then moved fully inside. From 1919,1079 a
// 1000 x 700 window goes to 1920 - 1000 = 920 and 1080 - 700 = 380; from -900,-600 its corner at
// 100,100 is enough to bring it to 0,0.
TEST_F(WindowStateTest, PositionOnlyWhenACornerIsOnAMonitor) {
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    int32_t x, y;
    std::optional<PhysicalPosition> placed;  // moved inside the monitor if it stuck out
    // Matching this to the target monitor keeps unit conversion out of the case. The hidpi case
    // gives 2.0 for that reason: only y changes there, from 1500 to 2160 - 700 = 1460.
    double window_scale = 1.0;  // of the monitor the window is on before the restore
  };
  const Monitor left{"left", {-1920, 0}, {1920, 1080}, 1.0, false};
  const Monitor main{"main", {0, 0}, {1920, 1080}, 1.0, true};
  const Monitor hidpi{"hidpi", {1920, 0}, {3840, 2160}, 2.0, false};
  const Case cases[] = {
      {"top-left corner on the monitor", {main}, 100, 50, {{100, 50}}},
      {"only the bottom-right corner on it", {main}, -900, -600, {{0, 0}}},
      {"monitor unplugged", {main}, 2500, 100, std::nullopt},
      {"right edge is outside", {main}, 1920, 0, std::nullopt},
      {"bottom edge is outside", {main}, 0, 1080, std::nullopt},
      {"just inside the bottom-right", {main}, 1919, 1079, {{920, 380}}},
      {"on the monitor to the left", {left, main}, -1500, 100, {{-1500, 100}}},
      {"on a second monitor in physical pixels", {main, hidpi}, 4000, 1500, {{4000, 1460}}, 2.0},
      {"beyond the second monitor", {main, hidpi}, 5760, 100, std::nullopt},
      {"no monitors at all", {}, 100, 50, std::nullopt},
  };
  for (const auto& c : cases) {
    fake.monitors = c.monitors;
    auto w = make_window();
    w->scale = c.window_scale;
    WindowRecord r = kSaved;
    r.x = c.x;
    r.y = c.y;
    auto store = store_with(r);
    ASSERT_TRUE(store->restore(*w, flags::kAll)) << c.what;
    // The recorded call decides, not the position, because a window that was never placed still
    // has a position, the 40,30 given by make_window.
    const bool placed = std::count(w->calls.begin(), w->calls.end(), "set_outer_position") > 0;
    EXPECT_EQ(placed, c.placed.has_value()) << c.what;
    if (c.placed) {
      EXPECT_EQ(w->position, *c.placed) << c.what;
    }
    // The size comes back whether or not the place does.
    EXPECT_EQ(w->size, (PhysicalSize{1000, 700})) << c.what;
  }
}

TEST_F(WindowStateTest, SavedSizeAndPlaceMeanTheSameOnAnyScaleAndFitTheWorkArea) {
  // A panel takes the bottom of each monitor. The window takes physical pixels at
  // the scale of the monitor it is on now; the file's are meant where it goes.
  const Monitor main{"main", {0, 0}, {1920, 1080}, 1.0, true, {{0, 0}, {1920, 1050}}};
  const Monitor hidpi{"hidpi", {1920, 0}, {3840, 2160}, 2.0, false, {{1920, 0}, {3840, 2100}}};
  const Monitor bare{"bare", {0, 0}, {1920, 1080}, 1.0, true};  // work area unknown
  // What is asked for is the saved value times the window's present scale divided by the target
  // monitor's. Going from scale 1 to the scale-2 monitor, 1600 x 1000 at 2000,100 is asked for as
  // 800 x 500 at 1000,50. The other way, 1000 x 700 at 100,50 becomes 2000 x 1400 at 200,100.
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    double window_scale;
    int32_t x, y;
    uint32_t width, height;
    std::optional<PhysicalPosition> placed;  // what the window is asked for
    PhysicalSize sized;
  };
  // Fitting uses the work area of the monitor the window goes to, and the conversion follows. At
  // 1800,0 a 1000-wide window has 120 pixels on main and 880 on hidpi, so hidpi wins although the
  // top-left corner is on main; x moves to its edge at 1920, asked for as 960. On no monitor at
  // all, the primary limits the size even when it is listed second.
  const Case cases[] = {
      {"same scale, fits", {main, hidpi}, 1.0, 100, 50, 1000, 700, {{100, 50}}, {1000, 700}},
      {"taller than the work area", {main, hidpi}, 1.0, 0, 0, 1918, 1120, {{0, 0}}, {1918, 1050}},
      {"larger than the monitor", {main}, 1.0, 10, 10, 4000, 3000, {{0, 0}}, {1920, 1050}},
      {"to the scale-2 monitor from scale 1", {main, hidpi}, 1.0, 2000, 100, 1600, 1000,
       {{1000, 50}}, {800, 500}},
      {"to the scale-1 monitor from scale 2", {main, hidpi}, 2.0, 100, 50, 1000, 700,
       {{200, 100}}, {2000, 1400}},
      {"larger than the scale-2 work area", {main, hidpi}, 2.0, 1920, 0, 5000, 3000, {{1920, 0}},
       {3840, 2100}},
      {"mostly on the scale-2 monitor", {main, hidpi}, 1.0, 1800, 0, 1000, 500, {{960, 0}},
       {500, 250}},
      {"sticking out of the work area", {main}, 1.0, 1500, 900, 1000, 700, {{920, 350}},
       {1000, 700}},
      {"on no monitor: the primary's room", {hidpi, main}, 1.0, 9000, 9000, 2500, 1200,
       std::nullopt, {1920, 1050}},
      {"work area unknown: the whole monitor", {bare}, 1.0, 0, 0, 2500, 1200, {{0, 0}},
       {1920, 1080}},
      // No corner on the monitor, yet it covers all of it.
      {"covering the whole monitor", {main}, 1.0, -220, -280, 2360, 1640, {{0, 0}}, {1920, 1050}},
  };
  for (const auto& c : cases) {
    fake.monitors = c.monitors;
    auto w = make_window();
    w->scale = c.window_scale;
    WindowRecord r = kSaved;
    r.x = c.x;
    r.y = c.y;
    r.width = c.width;
    r.height = c.height;
    auto store = store_with(r);
    ASSERT_TRUE(store->restore(*w, flags::kAll)) << c.what;
    const bool placed = std::count(w->calls.begin(), w->calls.end(), "set_outer_position") > 0;
    EXPECT_EQ(placed, c.placed.has_value()) << c.what;
    if (c.placed) {
      EXPECT_EQ(w->position, *c.placed) << c.what;
    }
    EXPECT_EQ(w->size, c.sized) << c.what;
    // The record keeps what was saved: the file's unit is the physical pixel.
    EXPECT_EQ(store->record("principal"), r) << c.what;
  }
}

TEST_F(WindowStateTest, ASizeSavedAtOneScaleComesBackAtTheSameLogicalSizeAtAnother) {
  const Monitor main{"main", {0, 0}, {1920, 1080}, 1.0, true, {{0, 0}, {1920, 1050}}};
  const Monitor hidpi{"hidpi", {0, 0}, {3840, 2160}, 2.0, true, {{0, 0}, {3840, 2100}}};
  struct Case {
    const char* what;
    Monitor monitor;
    uint32_t width, height;
    double saved_scale;
    PhysicalSize sized;
  } cases[] = {
      {"saved at 1, back at 2", hidpi, 1180, 820, 1.0, {2360, 1640}},
      {"saved at 2, back at 1", main, 2360, 1640, 2.0, {1180, 820}},
      {"saved at 2 larger than the screen at 1: fitted after", main, 5000, 3000, 2.0, {1920, 1050}},
      {"saved at 1.5, back at 2", hidpi, 1500, 900, 1.5, {2000, 1200}},
      {"same scale", hidpi, 2360, 1640, 2.0, {2360, 1640}},
      // An older version's file: its pixels are taken as they stand.
      {"scale unknown", hidpi, 1180, 820, 0.0, {1180, 820}},
  };
  for (const auto& c : cases) {
    fake.monitors = {c.monitor};
    auto w = make_window();
    // The window already has the scale of the monitor it goes to, so the saved scale is the only
    // thing left that can change the size.
    w->scale = c.monitor.scale_factor;
    WindowRecord r = kSaved;
    r.x = 0;
    r.y = 0;
    r.width = c.width;
    r.height = c.height;
    r.scale = c.saved_scale;
    auto store = store_with(r);
    ASSERT_TRUE(store->restore(*w, flags::kAll)) << c.what;
    EXPECT_EQ(w->size, c.sized) << c.what;
    EXPECT_EQ(store->record("principal"), r) << c.what;
  }

  // What the window is read as carries its scale with it, however it is read.
  fake.monitors = {hidpi};
  auto w = make_window();
  w->scale = 2.0;
  auto store = store_with(kSaved);
  store->window_created(w);
  w->emit({WindowEventKind::Resized, {}, {1000, 700}});  // the restore's own, answered
  // The first report matched the size the restore had asked for and counts as its answer. This one
  // is a change of its own and brings the window's scale into a record that had none.
  w->emit({WindowEventKind::Resized, {}, {2400, 1600}});
  EXPECT_EQ(store->record("principal")->scale, 2.0);
  // Scale and size change without a report, as fields only. The close request makes the store read
  // the window again, and both values must come from that one reading: 1200 pixels kept with the
  // old scale of 2 would later come back at half the size on a monitor of scale 1.
  w->scale = 1.0;
  w->size = {1200, 800};
  w->emit({WindowEventKind::CloseRequested, {}, {}});
  EXPECT_EQ(store->record("principal")->width, 1200u);
  EXPECT_EQ(store->record("principal")->scale, 1.0);

  // A default record stays none whatever scale it carries.
  WindowRecord none;
  // The scale is left out when deciding whether a record holds anything; otherwise a default
  // record that merely had a scale would be applied as a saved state.
  none.scale = 2.0;
  EXPECT_FALSE(desktop::has_saved_state(none));
}

// For a maximised record the place to restore is the previous one, 300,200, and not x,y, which
// only says where the maximised window sat. The window gets its normal geometry as well as being
// maximised, so leaving that state later returns it to a sensible place.
TEST_F(WindowStateTest, MaximisedComesBackAtItsNormalPlaceAndSize) {
  auto w = make_window();
  WindowRecord r = kSaved;
  r.maximized = true;
  r.x = 0;  // where the maximised window sat
  r.y = 0;
  r.prev_x = 300;
  r.prev_y = 200;
  auto store = store_with(r);
  store->window_created(w);
  fake.loop_.pump();  // the desktop answers the restore
  EXPECT_EQ(w->position, (PhysicalPosition{300, 200}));
  EXPECT_EQ(w->size, (PhysicalSize{1000, 700}));
  EXPECT_TRUE(w->maximized);

  // Maximised, the window reports the work area's size and place: the normal
  // size and place stay, however many moves the desktop makes.
  w->emit({WindowEventKind::Resized, {}, {1920, 1050}});
  w->emit({WindowEventKind::Moved, {-1, -1}, {}});
  w->emit({WindowEventKind::Moved, {0, 0}, {}});
  // The close request below reads the window itself, so the field has to hold the work area's size
  // too. Only then does the check for 1000 x 700 show that this reading is refused while
  // maximised.
  w->size = {1920, 1050};
  w->emit({WindowEventKind::CloseRequested, {}, {}});
  auto saved = store->record("principal");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->maximized);
  EXPECT_EQ(saved->width, 1000u);
  EXPECT_EQ(saved->height, 700u);
  EXPECT_EQ(saved->prev_x, 300);
  EXPECT_EQ(saved->prev_y, 200);
}

TEST_F(WindowStateTest, MaximisingKeepsTheNormalPlaceInPrev) {
  auto w = make_window();
  auto store = store_with(kSaved);
  store->window_created(w);
  fake.loop_.pump();  // the desktop answers the restore
  w->emit({WindowEventKind::Moved, {300, 200}, {}});
  // The desktop moves a maximising window in steps: the frame loses its border,
  // then the window fills the work area.
  w->maximized = true;
  w->emit({WindowEventKind::Moved, {299, 199}, {}});
  w->emit({WindowEventKind::Moved, {0, 0}, {}});
  auto r = store->record("principal");
  EXPECT_EQ((PhysicalPosition{r->prev_x, r->prev_y}), (PhysicalPosition{300, 200}));
  EXPECT_EQ((PhysicalPosition{r->x, r->y}), (PhysicalPosition{0, 0}));
  // Back to normal, moves are recorded as before.
  w->maximized = false;
  w->emit({WindowEventKind::Moved, {300, 200}, {}});
  // Two moves are needed to show that shifting works again: the second puts the place of the
  // first, 300,200, into the previous place.
  w->emit({WindowEventKind::Moved, {310, 210}, {}});
  r = store->record("principal");
  EXPECT_EQ((PhysicalPosition{r->prev_x, r->prev_y}), (PhysicalPosition{300, 200}));
  EXPECT_EQ((PhysicalPosition{r->x, r->y}), (PhysicalPosition{310, 210}));
}

TEST_F(WindowStateTest, MovesKeepThePreviousPlace) {
  auto w = make_window();
  auto store = store_with(kSaved);
  store->window_created(w);
  fake.loop_.pump();  // the desktop answers the restore
  // The record goes from 100,50 to 10,20 and then to 30,40. Each move first copies the current
  // place into the previous one, so 10,20 remains there and the older 100,50 is gone.
  w->emit({WindowEventKind::Moved, {10, 20}, {}});
  w->emit({WindowEventKind::Moved, {30, 40}, {}});
  auto r = store->record("principal");
  EXPECT_EQ(r->x, 30);
  EXPECT_EQ(r->y, 40);
  EXPECT_EQ(r->prev_x, 10);
  EXPECT_EQ(r->prev_y, 20);
}

TEST_F(WindowStateTest, MinimisingNeverOverwritesSizeOrPlace) {
  auto w = make_window();
  auto store = store_with(kSaved);
  store->window_created(w);
  fake.loop_.pump();  // the desktop answers the restore
  const auto before = store->record("principal");
  w->minimized = true;
  // The fields are set as well as the events sent, because there are two ways into the record: the
  // handlers store what an event carries, and a close request reads the window. Both have to hold
  // back while the window is minimised.
  w->position = {-32000, -32000};
  w->size = {160, 28};
  w->emit({WindowEventKind::Moved, {-32000, -32000}, {}});
  w->emit({WindowEventKind::Resized, {}, {160, 28}});
  w->emit({WindowEventKind::CloseRequested, {}, {}});
  auto after = store->record("principal");
  EXPECT_EQ(after->x, before->x);
  EXPECT_EQ(after->prev_x, before->prev_x);
  EXPECT_EQ(after->width, before->width);
  EXPECT_EQ(after->height, before->height);
}

TEST_F(WindowStateTest, ResizeHandlerAndUpdateTreatSizesDifferently) {
  auto w = make_window();
  auto store = store_with(kSaved);
  store->window_created(w);
  fake.loop_.pump();  // the desktop answers the restore
  // A window that can't be maximised counts as not maximised whatever it says.
  struct Case {
    const char* what;
    bool decorated, resizable, maximized;
    bool stored;
  };
  const Case cases[] = {
      {"normal window", true, true, false, true},
      {"maximised", true, true, true, false},
      {"undecorated, says maximised", false, true, true, true},
      {"not resizable, says maximised", true, false, true, true},
  };
  // Counted up before each report, so every case sends a width not seen before, 501 to 504. A size
  // that was wrongly ignored can't pass by being equal to the last one.
  uint32_t width = 500;
  for (const auto& c : cases) {
    w->decorated = c.decorated;
    w->resizable = c.resizable;
    w->maximized = c.maximized;
    const auto before = store->record("principal")->width;
    w->emit({WindowEventKind::Resized, {}, {++width, 400}});
    EXPECT_EQ(store->record("principal")->width, c.stored ? width : before) << c.what;
  }
  // Back to an ordinary window, so that the zero sizes below are judged only as sizes and not
  // refused because of the maximised state.
  w->decorated = true;
  w->resizable = true;
  w->maximized = false;

  // The handler stores what it is told, zero included; Update never stores zero.
  w->emit({WindowEventKind::Resized, {}, {0, 0}});
  EXPECT_EQ(store->record("principal")->width, 0u);
  w->emit({WindowEventKind::Resized, {}, {640, 480}});
  // The sides are treated separately on a close request: the zero width is passed over and 640
  // stays, while the height of 480 is taken.
  w->size = {0, 480};
  w->emit({WindowEventKind::CloseRequested, {}, {}});
  EXPECT_EQ(store->record("principal")->width, 640u);
  EXPECT_EQ(store->record("principal")->height, 480u);
}

TEST_F(WindowStateTest, RestoringGuardKeepsTheRestoreOutOfTheRecord) {
  auto fw = make_window();
  // Without this the fake would send reports of its own besides the wrapper's echo, and the test
  // could not tell which of the two the store had ignored.
  fw->reports_geometry = false;  // the wrapper below answers at once instead
  auto w = std::make_shared<EchoingWindow>(fw);
  WindowRecord r = kSaved;
  auto store = store_with(r);
  // The first restore happens in here too, but the one that matters is the second: by then the
  // handler is surely registered, and the echoes reach it from inside restore itself.
  store->window_created(w);  // now subscribed
  // The desktop echoes every placement; a recorded echo would move x into prev_x.
  ASSERT_TRUE(store->restore(*w, flags::kAll));
  EXPECT_EQ(store->record("principal"), r);
  // Outside a restore the same events are recorded.
  ASSERT_TRUE(w->set_outer_position({5, 6}));
  // The place held until now, 100,50, has moved into the previous one, so the store listens again
  // after the restore. A guard left on would keep 90 here.
  EXPECT_EQ(store->record("principal")->prev_x, 100);
  EXPECT_EQ(store->record("principal")->x, 5);
}

TEST_F(WindowStateTest, TheDesktopsAnswerToARestoreIsNotRecorded) {
  // The desktop reports the place and size a restore asked for once its window
  // manager has answered, long after the restore returned, and may report steps
  // on the way first. None of it is a move of the user's.
  const WindowEvent steps[] = {{WindowEventKind::Moved, {40, 30}, {}},
                               {WindowEventKind::Resized, {}, {800, 600}},
                               {WindowEventKind::Moved, {101, 72}, {}}};
  struct Case {
    const char* what;
    bool maximized;
    // A view of the array above, which outlives the cases; an empty one means that the answer is
    // the first thing reported.
    std::span<const WindowEvent> first;  // what the desktop reports before the answer
  };
  const Case cases[] = {
      {"placed", false, {}},
      {"placed in steps", false, steps},
      {"placed, then maximised", true, {}},
      {"placed in steps, then maximised", true, steps},
  };
  for (const auto& c : cases) {
    auto w = make_window();
    WindowRecord r = kSaved;
    r.prev_x = 11;
    r.prev_y = 22;
    r.scale = 1.0;  // the window's own: a close re-reads it as it is
    if (c.maximized) {
      // This replaces the whole record, so the scale set above is back at 0. The close request at
      // the end must then leave the scale alone, as it does the size, because the window is
      // maximised.
      r = {1000, 700, 0, 0, 300, 200, true, true, true, false};
    }
    auto store = store_with(r);
    store->window_created(w);
    EXPECT_EQ(store->record("principal"), r) << c.what;
    // The steps go out before the loop is pumped, and the pump then delivers the fake's answer.
    // Pumping first would end the wait for the answer, and the steps would count as the user's
    // moves.
    for (const auto& e : c.first) w->emit(e);
    fake.loop_.pump();
    if (c.maximized) {  // the window fills the work area
      w->emit({WindowEventKind::Moved, {0, 0}, {}});
      w->emit({WindowEventKind::Resized, {}, {1920, 1050}});
    }
    EXPECT_EQ(store->record("principal"), r) << c.what;
    w->emit({WindowEventKind::CloseRequested, {}, {}});
    EXPECT_EQ(store->record("principal"), r) << c.what;
  }
}

TEST_F(WindowStateTest, OnceTheRestoreIsAnsweredOrOverdueMovesAreTheUsers) {
  auto now = WindowStateStore::Clock::now();
  struct Case {
    const char* what;
    bool answered;       // the desktop reports the place asked for
    bool overdue;        // the bound for that has passed
    bool late_answer;    // the answer comes after the bound
    bool late_map;       // the desktop says nothing for longer than the bound after the restore
  };
  const Case cases[] = {
      {"answered", true, false, false, false},
      {"never answered, bound passed", false, true, false, false},
      {"answered after the bound", false, true, true, false},
      {"first report long after the restore", false, true, false, true},
  };
  for (const auto& c : cases) {
    auto w = make_window();
    w->reports_geometry = c.answered;
    auto store = store_with(kSaved);
    store->set_clock([&] { return now; });
    store->window_created(w);
    fake.loop_.pump();
    // A window mapped late, on a loaded machine: the bound runs from what the
    // desktop first says, so its placement steps are still not the user's.
    if (c.late_map) now += 2 * WindowStateStore::kSettleBound;
    if (!c.answered) {
      // Until it is overdue, what the desktop reports is still the restore's.
      w->emit({WindowEventKind::Moved, {7, 8}, {}});
      EXPECT_EQ(store->record("principal"), kSaved) << c.what;
    }
    if (c.overdue) now += WindowStateStore::kSettleBound;
    if (c.late_answer) {  // a move to where the record has the window already is none
      w->emit({WindowEventKind::Moved, {kSaved.x, kSaved.y}, {}});
      EXPECT_EQ(store->record("principal"), kSaved) << c.what;
    }
    w->emit({WindowEventKind::Moved, {5, 6}, {}});
    w->emit({WindowEventKind::Resized, {}, {640, 480}});
    auto after = store->record("principal");
    EXPECT_EQ((PhysicalPosition{after->prev_x, after->prev_y}), (PhysicalPosition{kSaved.x, kSaved.y}))
        << c.what;
    EXPECT_EQ((PhysicalPosition{after->x, after->y}), (PhysicalPosition{5, 6})) << c.what;
    EXPECT_EQ(after->width, 640u) << c.what;
  }
}

// The file does have an entry for the label, yet it holds only defaults. Applying it would size
// the window to 0 x 0; instead the window is read as on a first run, which gives the 800.
TEST_F(WindowStateTest, DefaultRecordCountsAsNone) {
  auto w = make_window();
  auto store = store_with(WindowRecord{});
  store->window_created(w);
  EXPECT_EQ(std::count(w->calls.begin(), w->calls.end(), "set_inner_size"), 0);
  EXPECT_EQ(store->record("principal")->width, 800u);
}

// The record is maximised and undecorated on purpose, so a step that ignored the flags would add a
// call to the list.
TEST_F(WindowStateTest, FlagsLimitWhatIsRestored) {
  auto w = make_window();
  WindowRecord r = kSaved;
  r.maximized = true;
  r.decorated = false;
  auto store = store_with(r);
  ASSERT_TRUE(store->restore(*w, flags::kSize));
  // The monitors only to know how much room there is for the size.
  EXPECT_EQ(w->calls, (std::vector<std::string>{"available_monitors", "scale_factor", "set_inner_size"}));
}

TEST_F(WindowStateTest, FirstFailingStepEndsRestore) {
  auto w = make_window();
  WindowRecord r = kSaved;
  // Maximising comes after the size, so there is a later step to be skipped; otherwise stopping at
  // the failure would look the same as having finished.
  r.maximized = true;
  auto store = store_with(r);
  w->fail_on("set_inner_size");
  auto result = store->restore(*w, flags::kAll);
  ASSERT_FALSE(result);
  // The text of the window's own error reaches the caller unchanged, so it names the step that
  // failed.
  EXPECT_EQ(result.error().text, "set_inner_size failed");
  EXPECT_EQ(w->calls.back(), "set_inner_size");
  EXPECT_FALSE(w->maximized);
}

TEST_F(WindowStateTest, SaveUpdatesOpenWindowsAndKeepsTheOthers) {
  char tmpl[] = "/tmp/varno-ws-save-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const fs::path file = dir / "app.x" / ".window-state.json";
  ASSERT_TRUE(desktop::write_window_state_file(
      file, desktop::format_window_state({{"principal", kSaved}, {"gone", kSaved}})));
  auto store = std::make_shared<WindowStateStore>(".window-state.json", flags::kAll);
  store->load(file);
  auto w = make_window();
  store->window_created(w);
  // Written to the field with no event, so 7 can get into the file only through the reading that
  // save makes of the open windows.
  w->position = {7, 8};

  // An Update that fails writes nothing.
  w->fail_on("is_maximized");
  EXPECT_FALSE(store->save(dir / "app.x", {w}, flags::kAll));
  EXPECT_EQ(desktop::read_window_state_file(file).at("principal"), kSaved);

  // Lifts the failure set above. The same store and window then save normally, so the failed
  // attempt left nothing that blocks a later one.
  w->failing.clear();
  ASSERT_TRUE(store->save(dir / "app.x", {w}, flags::kAll));
  const auto saved = desktop::read_window_state_file(file);
  EXPECT_EQ(saved.at("principal").x, 7);
  // No window is open under this label, so there is nothing to read and the record goes back as it
  // was loaded. Writing only the open windows would lose the places of those that happen to be
  // closed.
  EXPECT_EQ(saved.at("gone"), kSaved);

  // The folder is passed as a result that may hold an error, so a caller can hand on a failed
  // lookup without checking it first; save then fails too.
  EXPECT_FALSE(store->save(fail("no home"), {w}, flags::kAll));
  fs::remove_all(dir);
}

// ------------------------------------------------------------ the feature in an application

namespace {

struct AppFixture {
  explicit AppFixture(const fs::path& config_home) {
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    shell::Context ctx;
    ctx.config.identifier = "app.varno.test";
    std::vector<shell::Feature> features{desktop::window_state_feature(".window-state.json", flags::kAll)};
    app = std::make_unique<shell::App>(std::move(ctx), "key", std::move(features), nullptr,
                                       platform::system_entropy(), platform::system_processes(),
                                       std::vector<std::string>{"varno"});
    auto made = app->initialize([this]() -> Result<std::unique_ptr<platform::Platform>> {
      auto p = std::make_unique<platform::fake::FakePlatform>();
      fake = p.get();
      return std::unique_ptr<platform::Platform>(std::move(p));
    });
    EXPECT_TRUE(made);
  }
  Result<nlohmann::json> call(const std::string& name, nlohmann::json args) {
    std::optional<Result<nlohmann::json>> answer;
    shell::CommandCall c{name, std::move(args), "principal", "principal"};
    app->feature("window-state")->find_command(name)->run(*app, c, [&](Result<nlohmann::json> r) {
      answer = std::move(r);
    });
    fake->loop_.pump();
    EXPECT_TRUE(answer) << name << " never answered";
    return answer ? *answer : fail("no answer");
  }
  std::unique_ptr<shell::App> app;
  platform::fake::FakePlatform* fake = nullptr;
};

}  // namespace

TEST(WindowStateFeature, LoadsAtBuildRestoresNewWindowsSavesAtExit) {
  char tmpl[] = "/tmp/varno-ws-app-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  const fs::path file = home / "app.varno.test" / ".window-state.json";
  ASSERT_TRUE(desktop::write_window_state_file(file, desktop::format_window_state({{"principal", kSaved}})));

  AppFixture f(home);
  platform::WindowSettings s;
  s.label = "principal";
  auto w = f.app->create_window(s);
  ASSERT_TRUE(w);
  auto fw = f.fake->windows.back();
  EXPECT_EQ(fw->position, (PhysicalPosition{100, 50}));

  fw->emit({WindowEventKind::Moved, {100, 50}, {}});  // the desktop answers the restore
  fw->position = {222, 111};
  fw->emit({WindowEventKind::Moved, {222, 111}, {}});
  f.app->feature("window-state")->on_event(*f.app, {.kind = platform::RunEventKind::Exit, .code = 0});
  const auto saved = desktop::read_window_state_file(file);
  EXPECT_EQ(saved.at("principal").x, 222);
  EXPECT_EQ(saved.at("principal").prev_x, 100);
  fs::remove_all(home);
}

TEST(WindowStateFeature, PageCommandsAndTheirErrors) {
  char tmpl[] = "/tmp/varno-ws-cmd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home = tmpl;
  AppFixture f(home);
  platform::WindowSettings s;
  s.label = "principal";
  ASSERT_TRUE(f.app->create_window(s));

  EXPECT_EQ(*f.call("filename", nlohmann::json::object()), ".window-state.json");

  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"save_window_state", nlohmann::json::object(), ""},
      {"save_window_state", {{"flags", 1}}, ""},
      {"save_window_state", {{"flags", 64}}, "Invalid state flags bits: 64"},
      {"save_window_state", {{"flags", 4294967295u}}, "Invalid state flags bits: 4294967295"},
      {"save_window_state", {{"flags", -1}},
       "invalid args `flags` for command `save_window_state`: expected a 32-bit unsigned integer"},
      {"restore_state", {{"label", "principal"}}, ""},
      {"restore_state", {{"label", "principal"}, {"flags", 100}}, "Invalid state flags bits: 100"},
      {"restore_state", {{"label", "nope"}}, "Couldn't find window with label: nope"},
      {"restore_state", nlohmann::json::object(), "command restore_state missing required key label"},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.command << " " << c.args.dump() << ": " << r.error().text;
    } else {
      ASSERT_FALSE(r) << c.command << " " << c.args.dump();
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  EXPECT_TRUE(fs::exists(home / "app.varno.test" / ".window-state.json"));
  fs::remove_all(home);
}
