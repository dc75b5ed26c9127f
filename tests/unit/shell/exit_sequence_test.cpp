/*
 * Tests the life of the application on a fake platform: building it from features, creating
 * windows, bringing the main one forward, and ending by exit, restart, window close or system
 * shutdown. Most exit tests use a harness whose hooks, update steps and replies write to one
 * journal, so the order of events can be compared as a list. Where the loop accepts requests, the
 * order is exit hooks, exit steps, cleanup and then a relaunch if one was asked for. Window and
 * feature tests read the calls and settings kept by the fake window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/posix/system.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/builder.hpp"
#include "shell/forward.hpp"
#include "app/config.hpp"
#include "shell/process_feature.hpp"
#include "updates/update_slot.hpp"

using namespace varno;
using namespace varno::shell;
using platform::fake::FakePlatform;
using platform::fake::FakeWindow;

namespace {

// Starts no real process: spawn_detached keeps the request and succeeds, while run answers with
// exit status 1 and no output. The executable path is fixed, so results do not depend on where the
// test binary lies.
struct RecordingProcesses : platform::Processes {
  std::vector<std::pair<std::string, std::vector<std::string>>> spawned;
  Result<> spawn_detached(const std::filesystem::path& p, const std::vector<std::string>& a) override {
    spawned.emplace_back(p.string(), a);
    return {};
  }
  Result<platform::ProcessResult> run(const std::filesystem::path&, const std::vector<std::string>&) override {
    return platform::ProcessResult{1, {}};
  }
  std::optional<std::filesystem::path> current_executable() const override {
    return std::filesystem::path("/opt/varno/varno");
  }
};

// One list shared by the hooks, the update and the command replies, so a comparison checks their
// order across all of them.
struct Journal {
  std::vector<std::string> lines;
  void add(std::string s) { lines.push_back(std::move(s)); }
};

struct ScriptedUpdate : updates::PendingUpdate {
  // Held by reference, so the journal must outlive the update; in Harness it is declared before
  // the slot and is therefore destroyed after it.
  Journal& j;
  bool verifies;
  ScriptedUpdate(Journal& journal, bool ok) : j(journal), verifies(ok) {}
  Result<> verify() override {
    j.add("verify");
    // The journal line comes before the failure, so a refused package still shows that it was
    // verified.
    if (!verifies) return fail("signature mismatch");
    return {};
  }
  Result<> install(bool) override {
    j.add("install");
    return {};
  }
};

class Harness {
 public:
  // Building does not run the setup function; app->run() does. This lets tests capture the harness
  // itself in that function, and lets tests that never call run() create the "principal" window on
  // their own.
  explicit Harness(std::function<Result<>(App&)> setup = nullptr) {
    auto b = Builder::create(platform::system_entropy(), processes, {"/opt/varno/varno", "--x", "y"});
    Feature hooks;
    hooks.name = "window-state";
    // Run events of other kinds pass through here too; only Exit is written down.
    hooks.on_event = [this](App&, const platform::RunEvent& e) {
      if (e.kind == platform::RunEventKind::Exit) journal.add("exit-hook");
    };
    hooks.on_cleanup = [this](App&) { journal.add("cleanup"); };
    b->feature(std::move(hooks));
    b->feature(process_feature());
    // The way the updater takes part: an exit step after every feature's Exit hook.
    Feature updater;
    updater.name = "updater";
    // The step writes its line before it touches the slot, so "install-step" comes before "verify"
    // and appears even when nothing is parked. install_parked gets false when the system is ending
    // the process and true otherwise.
    updater.exit_steps.push_back({"install-update", [this](App&, const platform::RunEvent& e) {
                                    journal.add(e.cause == platform::ExitCause::Terminated
                                                    ? "install-step (terminated)"
                                                    : "install-step");
                                    (void)slot.install_parked(e.cause != platform::ExitCause::Terminated);
                                  }});
    b->feature(std::move(updater));
    // The main window is made first, so a test's own setup can already use or close it; if that
    // fails, the test's part is not run.
    b->setup([this, setup](App& a) -> Result<> {
      auto w = a.create_window({.label = "principal", .url = "varno://localhost/index.html",
                                  .title = "VARNO"});
      if (!w) return std::unexpected(w.error());
      // An empty std::function would throw when called, so no setup counts as success.
      return setup ? setup(a) : Result<>{};
    });
    auto made = std::move(*b).build(Context{app::make_config()}, [this] {
      auto p = std::make_unique<FakePlatform>();
      // The application owns the platform; this plain pointer only lets the test look inside and
      // is valid as long as app lives.
      platform = p.get();
      return Result<std::unique_ptr<platform::Platform>>(std::move(p));
    });
    app = std::move(*made);
    // These two replacements keep a test from really starting a program or ending the test
    // process. Unlike a real termination, the second one returns to its caller.
    app->relaunch = [this] { journal.add("relaunch"); };
    app->terminate_process = [this](int32_t code) { journal.add("terminate " + std::to_string(code)); };
  }

  // Needs a window to exist: at() throws if none has been created.
  FakeWindow& main() { return *platform->windows.at(0); }
  // Runs a command of the process feature directly, as if sent from the "principal" window, and
  // journals the reply as "reply ok" or "reply " with the error text.
  void call(const std::string& command, nlohmann::json args) {
    const auto* p = app->feature("process");
    p->find_command(command)->run(*app, CommandCall{command, std::move(args), "principal", "principal"},
                            [this](Result<nlohmann::json> r) {
                              journal.add(r ? "reply ok" : "reply " + r.error().text);
                            });
  }

  RecordingProcesses processes;
  Journal journal;
  updates::UpdateSlot slot;
  FakePlatform* platform = nullptr;
  // Declared last so that it is destroyed first, while the journal, slot and processes its hooks
  // refer to still exist.
  std::unique_ptr<App> app;
};

}  // namespace

TEST(ExitSequence, ClosingTheLastWindowEndsWithZeroAfterSavingWithAnEmptySlot) {
  Harness h([](App& app) {
    app.post([&app] { (void)app.window("principal")->close(); });
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  // No "verify" follows the install step because the slot is empty.
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"exit-hook", "install-step", "cleanup"}));
  EXPECT_TRUE(h.platform->released);
  EXPECT_EQ(h.app->window("principal"), nullptr);
}

TEST(ExitSequence, AParkedPackageIsVerifiedAgainAndInstalledOnlyWhenItVerifies) {
  for (bool verifies : {true, false}) {
    Harness h([&h, verifies](App& app) {
      // h can be used here because this runs inside run(), after the constructor has finished.
      EXPECT_TRUE(h.slot.store(std::make_unique<ScriptedUpdate>(h.journal, verifies)));
      app.post([&app] { app.exit(0); });
      return Result<>{};
    });
    EXPECT_EQ(h.app->run(), 0);
    std::vector<std::string> expected{"exit-hook", "install-step", "verify"};
    if (verifies) expected.push_back("install");
    expected.push_back("cleanup");
    EXPECT_EQ(h.journal.lines, expected);
    // Taking the package empties the slot whether or not it verified, so a refused one is not
    // tried again.
    EXPECT_FALSE(h.slot.install_parked(true)) << "emptied only once";
    EXPECT_EQ(h.journal.lines, expected) << "nothing left to verify";
  }
}

TEST(ExitSequence, AnUnusableSlotLeavesTheUpdateUninstalled) {
  Harness h([&h](App& app) {
    h.slot.store(std::make_unique<ScriptedUpdate>(h.journal, true));
    // After poisoning, the install step still runs but neither verifies nor installs the package
    // stored just before, and the exit code stays 0.
    h.slot.poison();
    app.exit(0);
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"exit-hook", "install-step", "cleanup"}));
}

TEST(ProcessCommands, ExitEndsWithItsCodeAfterTheExitSequence) {
  Harness h([&h](App&) {
    h.call("exit", {{"code", 3}});
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 3);
  // The reply comes before the exit hooks, so the caller is answered before the shutdown begins.
  EXPECT_EQ(h.journal.lines,
            (std::vector<std::string>{"reply ok", "exit-hook", "install-step", "cleanup"}));
}

TEST(ProcessCommands, ExitWithABadCodeIsAnsweredWithAnErrorAndDoesNothing) {
  Harness h([&h](App& app) {
    h.call("exit", nlohmann::json::object());
    h.call("exit", {{"code", "3"}});
    // 4294967296 is 2^32, one more than 32 bits can hold; cut to 32 bits it would pass as a valid
    // 0.
    h.call("exit", {{"code", 4294967296LL}});
    h.call("exit", {{"code", 1.5}});
    // The distinct code 7 shows that none of the four refused calls ended the application.
    app.post([&app] { app.exit(7); });
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 7);
  ASSERT_GE(h.journal.lines.size(), 4u);
  EXPECT_EQ(h.journal.lines[0], "reply command exit missing required key code");
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(h.journal.lines[i].starts_with("reply invalid args")) << i;
}

TEST(ProcessCommands, RestartInstallsAParkedUpdateThenRelaunchesAndEndsWithZero) {
  Harness h([&h](App&) {
    h.slot.store(std::make_unique<ScriptedUpdate>(h.journal, true));
    h.call("restart", nlohmann::json::object());
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  // The relaunch comes after both the installation and the cleanup, so the new program is already
  // in place and the old one has let go of its resources.
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"reply ok", "exit-hook", "install-step",
                                                       "verify", "install", "cleanup", "relaunch"}));
}

TEST(ProcessCommands, WhenTheLoopNoLongerTakesRequestsTheyActAtOnceWithoutTheExitSequence) {
  Harness h;
  // With the loop refusing requests, exit and restart cannot wait for their turn and take the
  // direct path through the terminate_process and relaunch hooks.
  h.platform->loop_.accepting = false;
  h.app->exit(5);
  // The features still release what they hold (the instance socket among them).
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"cleanup", "terminate 5"}));
  EXPECT_TRUE(h.platform->released);

  Harness r;
  r.platform->loop_.accepting = false;
  r.app->restart();
  // Restart keeps cleanup first and relaunches before it terminates, since nothing could run after
  // a real termination.
  EXPECT_EQ(r.journal.lines, (std::vector<std::string>{"cleanup", "relaunch", "terminate 0"}));
}

TEST(ExitSequenceDeathTest, ASetupFailureIsFatal) {
  // This style runs the test binary afresh for the child instead of only forking, which is more
  // reliable when other threads exist. The harness is built inside the statement, so it lives in
  // the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h([](App&) { return Result<>(fail("a window labelled `principal` already exists")); });
        h.app->run();
      },
      "Failed to setup app: error encountered during setup hook: a window labelled `principal` "
      "already exists");
}

namespace {

// Hands a build error back to the test, unlike Harness, which expects success. *fake is set only
// when the build calls the platform factory, and points to an object owned by the application.
Result<std::unique_ptr<App>> build_with(std::vector<Feature> features, FakePlatform** fake) {
  auto b = Builder::create(platform::system_entropy(), platform::system_processes(), {"varno"});
  for (auto& f : features) b->feature(std::move(f));
  return std::move(*b).build(Context{app::make_config()}, [fake] {
    auto p = std::make_unique<FakePlatform>();
    *fake = p.get();
    return Result<std::unique_ptr<platform::Platform>>(std::move(p));
  });
}

}  // namespace

TEST(App, AWindowHasEveryFeaturesDeclarationsBeforeItIsShown) {
  std::vector<std::string> seen;
  Feature bridge{.name = "bridge"};
  bridge.scripts = {{ScriptPlace::Page, "/*bridge page*/", {}},
                    {ScriptPlace::OwnWorld, "/*relay*/", {}},
                    {ScriptPlace::Foundation, "/*bridge*/", {}},
                    {ScriptPlace::Foundation, {}, [](std::string_view label) { return "/*" + std::string(label) + "*/"; }}};
  bridge.world = "mundo";
  bridge.channels = {"ipc"};
  bridge.on_message = [&seen](App&, platform::ScriptMessage m) { seen.push_back("message " + m.channel); };
  Feature opener{.name = "opener", .scripts = {{ScriptPlace::Page, "/*opener*/", {}}}};
  opener.decisions.navigation = [&seen](App&) -> platform::NavigationHandler {
    return [&seen](std::shared_ptr<platform::NavigationRequest> r) {
      seen.push_back("navigation " + r->action().url);
      r->answer(platform::NavigationAnswer::Allow);
    };
  };
  opener.on_page_loaded = [&seen](App&, const std::string& window, const std::string& url) {
    seen.push_back("loaded " + window + " " + url);
  };
  opener.on_window_created = [&seen](App&, const std::shared_ptr<platform::Window>& w) {
    // Records whether the window is already shown when features first hear of it; the expected
    // "created hidden" proves they get to act before it appears.
    seen.push_back(std::string("created ") + (w->is_visible().value() ? "visible" : "hidden"));
  };
  FakePlatform* fake = nullptr;
  // The opener is registered before the bridge on purpose, so that the bridge's foundation scripts
  // coming first cannot be an effect of registration order.
  auto app = build_with({std::move(opener), std::move(bridge)}, &fake);
  ASSERT_TRUE(app) << app.error().text;
  auto w = (*app)->create_window({.label = "principal", .init_scripts = {"/*own*/"}});
  ASSERT_TRUE(w);
  auto& window = *fake->windows[0];
  // The foundation first, whoever registered it; then the features' own in
  // registration order; the window's own last.
  EXPECT_EQ(window.webview_.init_scripts, (std::vector<std::string>{"/*bridge*/", "/*principal*/", "/*opener*/",
                                                                    "/*bridge page*/", "/*own*/"}));
  EXPECT_EQ(window.settings().world_scripts, std::vector<std::string>{"/*relay*/"});
  EXPECT_EQ(window.settings().script_world, "mundo");
  EXPECT_EQ(window.webview_.channels, std::vector<std::string>{"ipc"});
  EXPECT_TRUE(window.visible);

  window.webview_.post_message({.channel = "ipc"});
  window.webview_.request_navigation({.url = "https://varno.test/app/"});
  // The message and the navigation are worked through here; the page counts as loaded only after
  // the handler has answered Allow.
  fake->loop_.pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"created hidden", "message ipc", "navigation https://varno.test/app/",
                                            "loaded principal https://varno.test/app/"}));

  // Labels are unique among open windows: a second "principal" is refused with an error and does
  // not replace the first.
  auto again = (*app)->create_window({.label = "principal"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "a window with label `principal` already exists");
}

TEST(App, TwoFeaturesClaimingOneThingEndTheBuild) {
  // Having a factory is what makes a claim, even though it returns a null handler, so these short
  // lambdas are enough to clash.
  const auto permission = [](App&) -> platform::PermissionHandler { return nullptr; };
  struct Case {
    std::function<void(Feature&)> claim;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](Feature& f) { f.decisions.navigation = [](App&) -> platform::NavigationHandler { return nullptr; }; },
       "features `a` and `b` both claim the navigation decision"},
      {[&](Feature& f) { f.decisions.permission = permission; }, "features `a` and `b` both claim the permission decision"},
      {[](Feature& f) { f.decisions.download = [](App&) -> platform::DownloadHandler { return nullptr; }; },
       "features `a` and `b` both claim the download decision"},
      {[](Feature& f) { f.decisions.close = [](App&) -> platform::CloseHandler { return nullptr; }; },
       "features `a` and `b` both claim the close decision"},
      {[](Feature& f) { f.channels = {"ipc"}; }, "features `a` and `b` both claim the message channel `ipc`"},
      {[](Feature& f) { f.world = "w"; }, "features `a` and `b` both claim the script world"},
  };
  for (const auto& c : cases) {
    Feature a{.name = "a"}, b{.name = "b"};
    c.claim(a);
    c.claim(b);
    bool initialised = false;
    // The flag would show an init hook run before the clash was found.
    b.init = [&initialised](App&) -> Result<> {
      initialised = true;
      return {};
    };
    FakePlatform* fake = nullptr;
    auto app = build_with({std::move(a), std::move(b)}, &fake);
    ASSERT_FALSE(app) << c.error;
    EXPECT_EQ(app.error().text, c.error);
    EXPECT_FALSE(initialised) << "nothing starts before the claims are checked";
  }
  // Different decisions of different features are no clash.
  Feature a{.name = "a"}, b{.name = "b"};
  a.decisions.permission = permission;
  b.decisions.download = [](App&) -> platform::DownloadHandler { return nullptr; };
  FakePlatform* fake = nullptr;
  EXPECT_TRUE(build_with({std::move(a), std::move(b)}, &fake));
}

TEST(BringForward, UnminimisesShowsThenFocusesInThatOrder) {
  Harness h;
  ASSERT_TRUE(h.app->create_window({.label = "principal"}));
  auto& w = h.main();
  w.minimized = true;
  w.visible = false;
  // Creating the window has already left calls in the list; clearing it keeps only those of the
  // function under test.
  w.calls.clear();
  bring_main_window_forward(*h.app);
  // Visibility and minimised state are read again after the first steps, and focus is requested
  // only if the window is then really on screen.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"is_minimized", "unminimize", "show", "is_visible",
                                               "is_minimized", "set_focus"}));

  // A failing step does not stop the next.
  w.calls.clear();
  w.minimized = true;
  // The forced failure leaves the window minimised; show is still called, but the later check
  // holds the focus back.
  w.fail_on("unminimize");
  bring_main_window_forward(*h.app);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"is_minimized", "unminimize", "show", "is_visible",
                                               "is_minimized"}))
      << "still minimised, so no focus";
}

TEST(BringForward, FromAnotherThreadEveryStepIsPostedAndNothingHappensWithoutAWindow) {
  Harness h;
  ASSERT_TRUE(h.app->create_window({.label = "principal"}));
  auto& w = h.main();
  w.calls.clear();
  // Joining first makes sure that all posting is over before the calls are looked at.
  std::thread([&] { bring_main_window_forward(*h.app); }).join();
  EXPECT_TRUE(w.calls.empty());
  // pump() returns how many tasks it ran: one each for unminimising, showing and focusing.
  EXPECT_EQ(h.platform->loop_.pump(), 3u);
  EXPECT_TRUE(w.focused);

  (void)w.close();
  h.platform->loop_.pump();
  EXPECT_EQ(h.app->window("principal"), nullptr);
  bring_main_window_forward(*h.app);  // no window: nothing to do, nothing breaks
  h.platform->loop_.pump();
}

TEST(ExitSequence, AtTheSystemsEndTheExitStepsAreToldSo) {
  Harness h([&h](App&) {
    // Stands for the system ending the session; the cause reaches the exit step as Terminated,
    // which its journal line shows.
    h.platform->loop_.terminate();
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(h.journal.lines,
            (std::vector<std::string>{"exit-hook", "install-step (terminated)", "cleanup"}));
}
