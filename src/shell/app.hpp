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

  // Runs `task` on the main thread in posting order, from any thread, never
  // waiting. Tasks posted before the event loop exists wait for it.
  void post(platform::Task task);
  // Runs `task` now when on the main thread, else posts it.
  void run_on_main(platform::Task task);

  // `settings` with every feature's declarations merged in: the scripts (own
  // world first, then the foundation, then the features' page scripts in
  // registration order, then the window's own), the channels, the decisions
  // (a decision no feature claims keeps the window's own) and the page events
  // (the window's own hear them first).
  platform::WindowSettings window_settings(platform::WindowSettings settings);
  // Creates a window from window_settings(settings); the features'
  // window-created hooks run, then it is shown.
  Result<std::shared_ptr<platform::Window>> create_window(platform::WindowSettings settings);
  std::shared_ptr<platform::Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<platform::Window>> windows() const;

  // Ends the event loop with `code`. When the loop no longer takes requests, the
  // shell's clean-up runs at once and the process exits without the exit sequence.
  void exit(int32_t code);
  // Sets the restart request and ends the loop with kRestartExitCode.
  void restart();

  // Building (Builder::build): the features' claims are checked, their init
  // hooks run in registration order, then the platform is made. A clash, a
  // failing hook or factory ends the build with its error.
  Result<> initialize(const PlatformFactory& make_platform);

  // The event loop and the exit sequence. Returns the process's exit status;
  // the caller ends the process with it. Setup failures are fatal here.
  int32_t run();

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
