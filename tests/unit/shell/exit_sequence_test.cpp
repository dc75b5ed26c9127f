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

struct Journal {
  std::vector<std::string> lines;
  void add(std::string s) { lines.push_back(std::move(s)); }
};

struct ScriptedUpdate : updates::PendingUpdate {
  Journal& j;
  bool verifies;
  ScriptedUpdate(Journal& journal, bool ok) : j(journal), verifies(ok) {}
  Result<> verify() override {
    j.add("verify");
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
  explicit Harness(std::function<Result<>(App&)> setup = nullptr) {
    auto b = Builder::create(platform::system_entropy(), processes, {"/opt/varno/varno", "--x", "y"});
    Feature hooks;
    hooks.name = "window-state";
    hooks.on_event = [this](App&, const platform::RunEvent& e) {
      if (e.kind == platform::RunEventKind::Exit) journal.add("exit-hook");
    };
    hooks.on_cleanup = [this](App&) { journal.add("cleanup"); };
    b->feature(std::move(hooks));
    b->feature(process_feature());
    // The way the updater takes part: an exit step after every feature's Exit hook.
    Feature updater;
    updater.name = "updater";
    updater.init = [this](App& a) -> Result<> {
      a.add_exit_step({"install-update", [this](App&, const platform::RunEvent& e) {
                         journal.add(e.cause == platform::ExitCause::Terminated ? "install-step (terminated)"
                                                                                 : "install-step");
                         (void)slot.install_parked(e.cause != platform::ExitCause::Terminated);
                       }});
      return {};
    };
    b->feature(std::move(updater));
    b->setup([this, setup](App& a) -> Result<> {
      auto w = a.create_window({.label = "principal", .url = "varno://localhost/index.html",
                                  .title = "VARNO"});
      if (!w) return std::unexpected(w.error());
      return setup ? setup(a) : Result<>{};
    });
    auto made = std::move(*b).build(Context{app::make_config()}, [this] {
      auto p = std::make_unique<FakePlatform>();
      platform = p.get();
      return Result<std::unique_ptr<platform::Platform>>(std::move(p));
    });
    app = std::move(*made);
    app->relaunch = [this] { journal.add("relaunch"); };
    app->terminate_process = [this](int32_t code) { journal.add("terminate " + std::to_string(code)); };
  }

  FakeWindow& main() { return *platform->windows.at(0); }
  void call(const std::string& command, nlohmann::json args) {
    const auto* p = app->feature("process");
    p->commands.at(command)(*app, CommandCall{command, std::move(args), "principal", "principal"},
                            [this](Result<nlohmann::json> r) {
                              journal.add(r ? "reply ok" : "reply " + r.error().text);
                            });
  }

  RecordingProcesses processes;
  Journal journal;
  updates::UpdateSlot slot;
  FakePlatform* platform = nullptr;
  std::unique_ptr<App> app;
};

}  // namespace

TEST(ExitSequence, ClosingTheLastWindowEndsWithZeroAfterSavingWithAnEmptySlot) {
  Harness h([](App& app) {
    app.post([&app] { (void)app.window("principal")->close(); });
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"exit-hook", "install-step", "cleanup"}));
  EXPECT_TRUE(h.platform->released);
  EXPECT_EQ(h.app->window("principal"), nullptr);
}

TEST(ExitSequence, AParkedPackageIsVerifiedAgainAndInstalledOnlyWhenItVerifies) {
  for (bool verifies : {true, false}) {
    Harness h([&h, verifies](App& app) {
      EXPECT_TRUE(h.slot.store(std::make_unique<ScriptedUpdate>(h.journal, verifies)));
      app.post([&app] { app.exit(0); });
      return Result<>{};
    });
    EXPECT_EQ(h.app->run(), 0);
    std::vector<std::string> expected{"exit-hook", "install-step", "verify"};
    if (verifies) expected.push_back("install");
    expected.push_back("cleanup");
    EXPECT_EQ(h.journal.lines, expected);
    EXPECT_TRUE(h.slot.empty());
    EXPECT_FALSE(h.slot.install_parked(true)) << "emptied only once";
  }
}

TEST(ExitSequence, AnUnusableSlotLeavesTheUpdateUninstalled) {
  Harness h([&h](App& app) {
    h.slot.store(std::make_unique<ScriptedUpdate>(h.journal, true));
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
  EXPECT_EQ(h.journal.lines,
            (std::vector<std::string>{"reply ok", "exit-hook", "install-step", "cleanup"}));
}

TEST(ProcessCommands, ExitWithABadCodeIsAnsweredWithAnErrorAndDoesNothing) {
  Harness h([&h](App& app) {
    h.call("exit", nlohmann::json::object());
    h.call("exit", {{"code", "3"}});
    h.call("exit", {{"code", 4294967296LL}});
    h.call("exit", {{"code", 1.5}});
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
  EXPECT_TRUE(h.app->restart_requested());
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"reply ok", "exit-hook", "install-step",
                                                       "verify", "install", "cleanup", "relaunch"}));
}

TEST(ProcessCommands, WhenTheLoopNoLongerTakesRequestsTheyActAtOnceWithoutTheExitSequence) {
  Harness h;
  h.platform->loop_.accepting = false;
  h.app->exit(5);
  // The features still release what they hold (the instance socket among them).
  EXPECT_EQ(h.journal.lines, (std::vector<std::string>{"cleanup", "terminate 5"}));
  EXPECT_TRUE(h.platform->released);

  Harness r;
  r.platform->loop_.accepting = false;
  r.app->restart();
  EXPECT_EQ(r.journal.lines, (std::vector<std::string>{"cleanup", "relaunch", "terminate 0"}));
}

TEST(ExitSequenceDeathTest, ASetupFailureIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h([](App&) { return Result<>(fail("a window labelled `principal` already exists")); });
        h.app->run();
      },
      "Failed to setup app: error encountered during setup hook: a window labelled `principal` "
      "already exists");
}

TEST(App, WindowsGetTheFeatureScriptsAndAreShownAfterTheCreatedHooks) {
  auto b = Builder::create(platform::system_entropy(), platform::system_processes(), {"varno"});
  std::vector<std::string> seen;
  for (const char* n : {"opener", "notification"}) {
    Feature p;
    p.name = n;
    p.script = std::string("/*") + n + "*/";
    p.on_window_created = [&seen, n](App&, const std::shared_ptr<platform::Window>& w) {
      seen.push_back(std::string(n) + (w->is_visible().value() ? " visible" : " hidden"));
    };
    b->feature(std::move(p));
  }
  FakePlatform* fake = nullptr;
  auto app = std::move(*b).build(Context{app::make_config()}, [&] {
    auto p = std::make_unique<FakePlatform>();
    fake = p.get();
    return Result<std::unique_ptr<platform::Platform>>(std::move(p));
  });
  ASSERT_TRUE(app);
  auto w = (*app)->create_window({.label = "principal", .init_scripts = {"/*bridge*/"}});
  ASSERT_TRUE(w);
  EXPECT_EQ(fake->windows[0]->webview_.init_scripts,
            (std::vector<std::string>{"/*bridge*/", "/*opener*/", "/*notification*/"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"opener hidden", "notification hidden"}));
  EXPECT_TRUE(fake->windows[0]->visible);
  auto again = (*app)->create_window({.label = "principal"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "a window with label `principal` already exists");
}

TEST(BringForward, UnminimisesShowsThenFocusesInThatOrder) {
  Harness h;
  ASSERT_TRUE(h.app->create_window({.label = "principal"}));
  auto& w = h.main();
  w.minimized = true;
  w.visible = false;
  w.calls.clear();
  bring_main_window_forward(*h.app);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"is_minimized", "unminimize", "show", "is_visible",
                                               "is_minimized", "set_focus"}));

  // A failing step does not stop the next.
  w.calls.clear();
  w.minimized = true;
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
  std::thread([&] { bring_main_window_forward(*h.app); }).join();
  EXPECT_TRUE(w.calls.empty());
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
    h.platform->loop_.terminate();
    return Result<>{};
  });
  EXPECT_EQ(h.app->run(), 0);
  EXPECT_EQ(h.journal.lines,
            (std::vector<std::string>{"exit-hook", "install-step (terminated)", "cleanup"}));
}
