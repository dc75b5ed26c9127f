// The update check in a process of its own: the program started again with
// kCheckArgument asks the endpoint, downloads and verifies, and reports over
// its standard input and output (one local socket), so the network, TLS and
// archive libraries never map into the long-lived process. It ends when the
// report is out; a quit of the program ends it too.
//
// The conversation, one JSON object a line, the package as raw bytes:
//   to the check:   {"inputs":{"settings":..,"pubkey":..,"endpoint":..,"version":..}}
//   from the check: {"proxy-for":"<url>"}        answered {"proxy":"<url>"|null}
//   from the check: {"found":null}               nothing to park, or
//                   {"found":{..},"package":N}   followed by the N package bytes
// and then the end of its output and exit status 0. Anything else, and any
// failure on either side, means nothing is parked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/posix/piped_child.hpp"
#include "updates/task.hpp"

namespace varno::updates {

inline constexpr std::string_view kCheckArgument = "--varno-update-check";

// What a check that found an update hands back: the update's description (the
// module's text, read back only by the module) and the verified package.
struct CheckReport {
  std::string description;
  Bytes package;
};

// A message line is far below this; the description carries the manifest.
inline constexpr std::size_t kMaxMessageLine = std::size_t{1} << 20;

// Runs `program args` as the check and holds the conversation. The report when
// it found an update; nothing on anything else.
std::optional<CheckReport> run_check_process(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, const UpdateTaskInputs& in);

// The inputs as the first line says them, and read back by the check (which
// gets the desktop's proxy by asking, so `system_proxy` is left empty).
std::string inputs_message(const UpdateTaskInputs& in);
Result<UpdateTaskInputs> parse_inputs_message(std::string_view line);

// Reading a message: its JSON object, or nothing where the text is not one;
// and a string member of it, or "<missing> <name>" ("the description lacks
// version").
std::optional<nlohmann::json> parse_object(std::string_view text);
Result<std::string> string_member(const nlohmann::json& object, const char* name, std::string_view missing);

// The check's side of the conversation, on descriptors `in` and `out`.
class CheckChannel {
 public:
  CheckChannel(int in, int out) : reader_(in), out_(out) {}
  Result<std::string> read_line();
  // The desktop's proxy for `url`, asked of the program.
  std::optional<std::string> ask_proxy(const std::string& url);
  Result<> report_nothing();
  Result<> report(std::string_view description, const Bytes& package);

 private:
  platform::DescriptorReader reader_;
  int out_;
};

// The check process's whole life, from main: `parent` is the process id the
// program passed it. Returns the exit status.
int update_check_main(long parent);

// A package reported by the check, parked in the program: verify() and
// install() load the module (at quit) and hand it the description, the bytes
// and the program's own settings and key, never any the check reported.
class ReportedUpdate final : public PendingUpdate {
 public:
  ReportedUpdate(CheckReport report, UpdateTaskInputs in) : report_(std::move(report)), in_(std::move(in)) {}
  Result<> verify() override;
  Result<> install(bool may_escalate) override;

 private:
  Result<PendingUpdate*> restored();
  CheckReport report_;
  UpdateTaskInputs in_;
  std::unique_ptr<PendingUpdate> restored_;
};

// The module's side (in the heavy half): the check as the child runs it, on
// descriptors `in` and `out`, returning its exit status; and the parked
// update read back from a report, with the program's settings, key and path.
int run_check(int in, int out);
std::unique_ptr<PendingUpdate> restore_update(CheckReport& report, const UpdateTaskInputs& in);
// An update description as the check reports it, and read back.
std::string describe(const UpdateDescription& d);
Result<UpdateDescription> read_description(std::string_view text, const UpdateTaskInputs& in);

// The module's entry points for the two sides.
inline constexpr const char* kCheckEntry = "varno_updates_check";
using CheckFn = int (*)(int in, int out);
inline constexpr const char* kRestoreEntry = "varno_updates_restore";
// Takes the package out of `report`; nothing when the description is unusable.
using RestoreFn = PendingUpdate* (*)(CheckReport* report, const UpdateTaskInputs* in);

}  // namespace varno::updates
