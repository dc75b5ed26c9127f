// The once-per-launch update task and the `updater` feature: check the service
// host, download and verify a newer package, park it for the exit sequence.
#pragma once

#include <chrono>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/system.hpp"
#include "platform/api/platform.hpp"
#include "shell/feature.hpp"
#include "updates/update_slot.hpp"
#include "updates/checker.hpp"
#include "updates/download.hpp"
#include "updates/install.hpp"

namespace varno::shell {
class App;
}

namespace varno::updates {

// What the slot holds: the description and the bytes it was verified with.
// verify() checks them again; install() puts them in place of the bundle.
class ParkedUpdate final : public PendingUpdate {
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

// A program installed from the Windows store lives under ...\WindowsApps\...;
// such installs are updated by the store, never by us. A path that cannot be
// determined does not count.
bool is_store_install(std::optional<std::string_view> executable_path);

// A copy installed by the system's package manager is updated by it, as a
// store install is by the store: the package puts this file into the bundle,
// beside the executable, where only whoever may replace the bundle can remove
// it. Any entry of that name counts, and so does one that cannot be looked at;
// a copy of the bundle the user unpacked has none and keeps updating itself.
inline constexpr std::string_view kPackageManagerMarker = "installed-by-package-manager";
bool is_package_manager_install(const std::optional<std::filesystem::path>& executable);

// The compiled-in key as the updater uses it: trimmed; nothing when blank
// (then no updater is registered and no task runs).
std::optional<std::string> update_key(std::string_view configured);

// The task runs only with a public key that is not blank, and never for a
// store install (the store updates those itself).
bool should_start_update_task(std::string_view pubkey, bool store_install);

struct UpdateTaskInputs {
  std::string feature_settings;  // {"updater":{"pubkey":...}}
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
UpdateTaskInputs update_task_inputs(shell::App& app, std::string key);

// Starts the task on a thread of its own when the start condition holds (a
// key, no store install, no package manager's install), and returns at once; a
// found package lands in `slot`. The check, the download and the signature
// check run in a process of their own (check_process.hpp), the program
// started again, so a launch never maps the network and archive libraries;
// the install at quit loads the updater module beside the executable
// (libvarno-updates.so). A check that fails in any way ends the task silently.
void start_update_task(shell::App& app, UpdateSlot& slot, std::string key);
// How long the task waits before it asks anything: it is started once the
// service's page has shown (the setup routine waits for that).
inline constexpr std::chrono::seconds kUpdateTaskDelay{3};

inline constexpr const char* kUpdaterModule = "libvarno-updates.so";

// The feature registered as `updater`: its settings are checked at build time;
// its page commands are granted to no page, so it offers none. Its exit step
// takes a parked package from `slot`, verifies it again and installs it.
shell::Feature updater_feature(std::string trimmed_pubkey, std::shared_ptr<UpdateSlot> slot);

}  // namespace varno::updates
