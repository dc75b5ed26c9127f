// The application: what the builder made, alive from the build to the end of
// the process. Features hold a reference to it, never windows of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/api/entropy.hpp"
#include "platform/api/platform.hpp"
#include "platform/api/processes.hpp"
#include "shell/context.hpp"
#include "shell/executor.hpp"
#include "shell/feature.hpp"

namespace varno::shell {

using SetupRoutine = std::function<Result<>(App&)>;
using PlatformFactory = std::function<Result<std::unique_ptr<platform::Platform>>()>;

// One step of the exit sequence, after the features have seen the Exit event and
// before the shell's clean-up. Steps run in the order they were added.
struct ExitStep {
  std::string name;
  std::function<void(App&, const platform::RunEvent& exit)> run;
};

// The exit code a restart request carries.
inline constexpr int32_t kRestartExitCode = 2147483647;

class App {
 public:
  App(Context context, std::string invoke_key, std::vector<Feature> features, SetupRoutine setup,
      platform::Entropy& entropy, platform::Processes& processes,
      std::vector<std::string> command_line, ExecutorFactory executors = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return context_; }
  const Config& config() const { return context_.config; }
  const std::string& invoke_key() const { return invoke_key_; }
  const std::vector<Feature>& features() const { return features_; }
  const Feature* feature(std::string_view name) const;
  // The scripts of every feature, in registration order.
  std::vector<std::string> feature_scripts() const;
  // The arguments this launch was started with, program path left out.
  const std::vector<std::string>& args() const { return args_; }
  // The whole command line, program path (argument 0) included.
  const std::vector<std::string>& command_line() const { return command_line_; }

  platform::Entropy& entropy() { return entropy_; }
  platform::Processes& processes() { return processes_; }
  // The shell's executor, shared by every feature.
  Executor& workers() { return *workers_; }
  // An executor of a feature's own, from the same source as the shell's: a
  // pool of threads in the program, the test's double in a test.
  std::unique_ptr<Executor> make_executor(unsigned threads) { return executors_(threads); }

  // Main thread, after the build.
  platform::Platform& platform() { return *platform_; }
  bool has_platform() const { return platform_ != nullptr; }

  // Runs `task` on the main thread in posting order, from any thread, never
  // waiting. Tasks posted before the event loop exists wait for it.
  void post(platform::Task task);
  // Runs `task` now when on the main thread, else posts it.
  void run_on_main(platform::Task task);

  // Creates a window: feature scripts are appended to its page scripts, the
  // features' window-created hooks run, then it is shown.
  Result<std::shared_ptr<platform::Window>> create_window(platform::WindowSettings settings);
  std::shared_ptr<platform::Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<platform::Window>> windows() const;

  // Ends the event loop with `code`. When the loop no longer takes requests, the
  // shell's clean-up runs at once and the process exits without the exit sequence.
  void exit(int32_t code);
  // Sets the restart request and ends the loop with kRestartExitCode.
  void restart();
  bool restart_requested() const { return restart_requested_; }

  // Building (Builder::build): the features' init hooks in registration order,
  // then the platform. A failing hook or factory ends the build with its error.
  Result<> initialize(const PlatformFactory& make_platform);

  // The event loop and the exit sequence. Returns the process's exit status;
  // the caller ends the process with it. Setup failures are fatal here.
  int32_t run();

  // Features add their exit steps while they are initialised.
  void add_exit_step(ExitStep step);

  // The relaunch of a restart; the composition root gives the system's own.
  std::function<void()> relaunch;
  // Where a finished process goes; std::exit by default.
  std::function<void(int32_t)> terminate_process;

 private:
  void on_run_event(const platform::RunEvent& event);
  void exit_sequence(const platform::RunEvent& exit_event);
  void cleanup();
  void window_destroyed(const std::string& label);

  Context context_;
  std::string invoke_key_;
  std::vector<Feature> features_;
  SetupRoutine setup_;
  platform::Entropy& entropy_;
  platform::Processes& processes_;
  std::vector<std::string> command_line_;
  std::vector<std::string> args_;
  std::vector<ExitStep> exit_steps_;
  ExecutorFactory executors_;
  std::unique_ptr<Executor> workers_;
  std::unique_ptr<platform::Platform> platform_;

  mutable std::mutex early_mu_;
  std::vector<platform::Task> early_tasks_;

  std::thread::id main_thread_ = std::this_thread::get_id();
  std::map<std::string, std::shared_ptr<platform::Window>, std::less<>> windows_;
  std::atomic<bool> restart_requested_{false};
  bool exited_ = false;
  bool cleaned_ = false;
  bool traced_end_ = false;
};

}  // namespace varno::shell
