// The once-per-launch update task and the `updater` feature: check the service
// host, download and verify a newer package, park it for the exit sequence.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"
#include "shell/plugin.hpp"
#include "shell/update_slot.hpp"
#include "updates/checker.hpp"
#include "updates/download.hpp"
#include "updates/install.hpp"

namespace varno::shell {
class App;
}

namespace varno::updates {

// What the slot holds: the description and the bytes it was verified with.
// verify() checks them again; install() puts them in place of the bundle.
class ParkedUpdate final : public shell::PendingUpdate {
 public:
  ParkedUpdate(UpdateDescription update, Bytes package, InstallEnvironment env)
      : update_(std::move(update)), package_(std::move(package)), env_(std::move(env)) {}
  Result<> verify() override;
  Result<> install(bool may_escalate) override;
  const UpdateDescription& description() const { return update_; }
  const Bytes& package() const { return package_; }

 private:
  UpdateDescription update_;
  Bytes package_;
  InstallEnvironment env_;
};

// "https://<host>/descargas/escritorio/latest.json"
std::string update_endpoint(std::string_view service_host);

// The task runs only with a public key that is not blank, and never for a
// store install (the store updates those itself).
bool should_start_update_task(std::string_view pubkey, bool store_install);

struct UpdateTaskInputs {
  std::string plugin_settings_text;  // {"updater":{"pubkey":...}}
  std::string pubkey;                // replaces the section's key (trimmed)
  std::string endpoint;
  std::string current_version;
  std::optional<std::filesystem::path> executable;
  platform::Processes* processes = &platform::system_processes();
  HttpOptions http;  // tests give a private trust anchor here
  // The desktop's proxy settings, for the check and the download; empty: only
  // the environment's proxy variables are followed.
  SystemProxyLookup system_proxy;
};

// The task's steps up to parking: the verified package, or nothing on any
// failure or when no update applies. Never reports anything.
std::unique_ptr<ParkedUpdate> find_update(const UpdateTaskInputs& inputs);

// The task's inputs as the running application gives them.
UpdateTaskInputs update_task_inputs(shell::App& app);

// Starts the task on a thread of its own when the start condition holds, and
// returns at once. `store_install` is the caller's store-install test. The
// checker, signature check and installer are loaded from the updater module
// beside the executable (libvarno-updates.so) only when the task runs, so a
// launch that ends early never loads the network and archive libraries. A
// module that cannot be loaded ends the task silently.
void start_update_task_from_module(shell::App& app, bool store_install);

// The module's entry point: find_update with the result released to the caller.
inline constexpr const char* kUpdaterModule = "libvarno-updates.so";
inline constexpr const char* kUpdaterEntry = "varno_updates_find";
using FindUpdateFn = shell::PendingUpdate* (*)(const UpdateTaskInputs* inputs);

// The feature registered as `updater`: its settings are checked at build time;
// its page commands are granted to no page, so it offers none.
shell::Plugin make_updater_plugin(std::string trimmed_pubkey);

}  // namespace varno::updates
