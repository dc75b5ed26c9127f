// The module's half of the check process: the check itself, run in the child,
// and the parked update read back from the child's report, in the program.
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/posix/system.hpp"
#include "updates/check_process.hpp"

namespace varno::updates {
using nlohmann::json;

// The names written here must match those read_description looks up. The bundle path and the
// settings are left out on purpose, as the reading side fills them from the program's own inputs.
std::string describe(const UpdateDescription& d) {
  json j = {{"current_version", d.current_version},
            {"version", d.version},
            {"date", d.date ? json(d.date->text) : json(nullptr)},
            {"notes", d.notes ? json(*d.notes) : json(nullptr)},
            {"download_url", d.download_url},
            {"signature", d.signature},
            {"manifest", d.raw_json},
            {"target", d.target}};
  // Invalid UTF-8, possible in the notes, becomes the replacement character; the default handler
  // would throw instead.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<UpdateDescription> read_description(std::string_view text, const UpdateTaskInputs& in) {
  const auto object = parse_object(text);
  if (!object) return fail("the description is not an object");
  const json& j = *object;
  UpdateDescription d;
  for (auto [name, field] : {std::pair{"current_version", &d.current_version}, std::pair{"version", &d.version},
                             std::pair{"download_url", &d.download_url}, std::pair{"signature", &d.signature},
                             std::pair{"target", &d.target}}) {
    // The first member that is absent or not a string ends the reading, with an error such as "the
    // description lacks signature".
    auto value = string_member(j, name, "the description lacks");
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // A null or absent date leaves the field empty, but a date text that does not parse fails the
  // whole description.
  if (auto date = j.find("date"); date != j.end() && date->is_string()) {
    auto parsed = DateTime::parse(date->get<std::string>());
    if (!parsed) return std::unexpected(parsed.error());
    d.date = std::move(*parsed);
  }
  if (auto notes = j.find("notes"); notes != j.end() && notes->is_string()) d.notes = notes->get<std::string>();
  if (auto manifest = j.find("manifest"); manifest != j.end()) d.raw_json = *manifest;
  // The key and the place to replace are the program's own: what the check
  // says is taken for the update's facts only.
  auto settings = parse_updater_settings(in.feature_settings);
  if (!settings) return std::unexpected(settings.error());
  // This replaces whatever key the settings section held.
  settings->pubkey = std::string(text::trim(in.pubkey));
  d.settings = std::move(*settings);
  if (!in.executable) return fail("cannot find the running executable");
  auto bundle = bundle_path_for(*in.executable);
  if (!bundle) return std::unexpected(bundle.error());
  d.bundle_path = std::move(*bundle);
  return d;
}

// The exit status is 0 only when a report, even of nothing found, was written in full; the program
// discards the report on any other status.
int run_check(int in, int out) {
  try {
    CheckChannel channel(in, out);
    auto line = channel.read_line();
    if (!line) return 1;
    auto inputs = parse_inputs_message(*line);
    if (!inputs) return 1;
    // The inputs message carries neither the path nor the proxy lookup, so both are supplied here,
    // before find_update needs them.
    inputs->executable = platform::system_processes().current_executable();
    // The lambda borrows the channel, which is declared before the inputs and so outlives them.
    // Its question and answer use the same descriptors as the report, so no question may be asked
    // once reporting has begun.
    inputs->system_proxy = [&channel](const std::string& url) { return channel.ask_proxy(url); };
    auto parked = find_update(*inputs);
    const auto sent = parked ? channel.report(describe(parked->description()), parked->package())
                             : channel.report_nothing();
    return sent ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

// The package is moved out of the report only after the description has been read, so a report
// restores one update at most. A null result stands for every failure, exceptions included.
std::unique_ptr<PendingUpdate> restore_update(CheckReport& report, const UpdateTaskInputs& in) {
  try {
    auto d = read_description(report.description, in);
    if (!d) return nullptr;
    InstallEnvironment env;
    env.processes = in.processes;
    return std::make_unique<ParkedUpdate>(std::move(*d), std::move(report.package), std::move(env));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace varno::updates
