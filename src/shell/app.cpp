#include "platform/api/processes.hpp"
#include "platform/api/entropy.hpp"
#include "shell/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/timeline.hpp"
#include "shell/e2e_hooks.hpp"
#include "shell/fatal.hpp"
#include "shell/worker_pool.hpp"

namespace varno::shell {

namespace {
// Clamps the pool to 2 to 8 threads: hardware_concurrency may return 0 when the count is unknown,
// which gives 2, and 16 gives 8.
unsigned worker_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : (n > 8 ? 8 : n);
}
}  // namespace

App::App(Context context, std::string invoke_key, std::vector<Feature> features, SetupRoutine setup,
         platform::Entropy& entropy, platform::Processes& processes,
         std::vector<std::string> command_line, ExecutorFactory executors)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      features_(std::move(features)),
      setup_(std::move(setup)),
      entropy_(entropy),
      processes_(processes),
      command_line_(std::move(command_line)),
      args_(command_line_.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>(command_line_.begin() + 1,
                                                             command_line_.end())),
      executors_(executors ? std::move(executors)
                           : [](unsigned threads) -> std::unique_ptr<Executor> {
                               return std::make_unique<WorkerPool>(threads);
                             }),
      workers_(executors_(worker_count())) {
  relaunch = [] {};
  terminate_process = [](int32_t code) {
    // Worker threads may still be blocked in the network or a socket; leave
    // without running destructors that would wait for them.
    std::fflush(nullptr);
    std::_Exit(code);
  };
}

App::~App() = default;

void App::add_exit_step(ExitStep step) { exit_steps_.push_back(std::move(step)); }

const Feature* App::feature(std::string_view name) const {
  for (const auto& p : features_)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<std::string> App::feature_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& p : features_)
    if (!p.script.empty()) scripts.push_back(p.script);
  return scripts;
}

Result<> App::initialize(const PlatformFactory& make_platform) {
  // The features come first and the toolkit after them, so that a second launch
  // hands over and ends before any of the desktop libraries is loaded.
  for (auto& p : features_) {
    if (!p.init) continue;
    if (auto r = p.init(*this); !r)
      return fail(fmt::format("feature initialization failed: {}: {}", p.name, r.error().text));
  }
  timeline::mark("features-initialised");
  auto made = make_platform();
  if (!made) return fail(fmt::format("event loop could not be created: {}", made.error().text));
  std::lock_guard lock(early_mu_);
  platform_ = std::move(*made);
  for (auto& t : early_tasks_) platform_->loop().post(std::move(t));
  early_tasks_.clear();
  return {};
}

void App::post(platform::Task task) {
  std::lock_guard lock(early_mu_);
  if (!platform_) {
    early_tasks_.push_back(std::move(task));
    return;
  }
  platform_->loop().post(std::move(task));
}

void App::run_on_main(platform::Task task) {
  // Only the main thread ever sets platform_, so reading it there needs no lock.
  if (std::this_thread::get_id() == main_thread_ && platform_) {
    // Runs at once, so it can overtake tasks that were posted earlier and are still waiting in the
    // loop.
    task();
    return;
  }
  post(std::move(task));
}

Result<std::shared_ptr<platform::Window>> App::create_window(platform::WindowSettings settings) {
  if (windows_.contains(settings.label))
    return fail(fmt::format("a window with label `{}` already exists", settings.label));
  for (auto& s : feature_scripts()) settings.init_scripts.push_back(std::move(s));
  auto made = platform_->create_window(settings);
  if (!made) return std::unexpected(made.error());
  auto window = *made;
  const std::string label = settings.label;
  windows_.emplace(label, window);
  window->subscribe([this, label](const platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::Destroyed) window_destroyed(label);
  });
  for (auto& p : features_)
    if (p.on_window_created) p.on_window_created(*this, window);
  if (auto r = window->show(); !r) return std::unexpected(r.error());
  e2e::trace("window-shown " + label);
  timeline::mark("window-shown");
  return window;
}

std::shared_ptr<platform::Window> App::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<platform::Window>> App::windows() const {
  std::vector<std::shared_ptr<platform::Window>> out;
  for (const auto& [_, w] : windows_) out.push_back(w);
  return out;
}

void App::window_destroyed(const std::string& label) {
  windows_.erase(label);
  // Closing the last window ends the application.
  if (windows_.empty() && platform_) (void)platform_->loop().request_exit(0);
}

void App::exit(int32_t code) {
  if (platform_ && platform_->loop().request_exit(code)) return;
  cleanup();
  terminate_process(code);
}

void App::restart() {
  // Set before the loop is asked to end, because run() and the exit sequence read it to tell a
  // restart from a plain exit.
  restart_requested_ = true;
  if (platform_ && platform_->loop().request_exit(kRestartExitCode)) return;
  // The features' clean-up hooks run before the new process is started.
  cleanup();
  relaunch();
  terminate_process(0);
}

void App::on_run_event(const platform::RunEvent& event) {
  // The exit sequence delivers Exit to the features itself, as its first step.
  if (event.kind != platform::RunEventKind::Exit) {
    for (auto& p : features_)
      if (p.on_event) p.on_event(*this, event);
  }
  switch (event.kind) {
    case platform::RunEventKind::Ready: {
      e2e::trace("ready");
      timeline::mark("ready");
      Result<> r = {};
      if (auto forced = e2e::forced_setup_failure()) r = fail(*forced);
      else if (setup_) r = setup_(*this);
      if (!r) fatal(fmt::format("{} {}", kSetupFailed, r.error().text));
      e2e::trace("setup-done");
      timeline::mark("setup-done");
      break;
    }
    case platform::RunEventKind::Exit:
      exit_sequence(event);
      break;
    case platform::RunEventKind::ExitRequested:
    case platform::RunEventKind::Reopen:
      break;
  }
}

void App::exit_sequence(const platform::RunEvent& exit_event) {
  if (exited_) return;
  exited_ = true;
  e2e::trace("exit-sequence-begin");
  for (auto& p : features_)
    if (p.on_event) p.on_event(*this, exit_event);
  for (auto& step : exit_steps_) step.run(*this, exit_event);
  cleanup();
  // Here rather than after the loop: a loop that loses its display ends the
  // process as soon as this sequence returns.
  e2e::trace(fmt::format("exit-sequence-end {}", restart_requested_ ? 0 : exit_event.code.value_or(0)));
  traced_end_ = true;
}

void App::cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  for (auto& p : features_)
    if (p.on_cleanup) p.on_cleanup(*this);
  windows_.clear();
  if (platform_) platform_->release_all();
}

int32_t App::run() {
  int32_t code = platform_->loop().run([this](const platform::RunEvent& e) { on_run_event(e); });
  if (!traced_end_) e2e::trace(fmt::format("exit-sequence-end {}", restart_requested_ ? 0 : code));
  // The loop has returned by now. The status becomes 0, so kRestartExitCode does not reach the
  // caller as the process's exit status.
  if (restart_requested_) {
    relaunch();
    code = 0;
  }
  return code;
}

}  // namespace varno::shell
