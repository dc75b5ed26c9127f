/*
 * Holds both ends of the conversation between the program and the child process that checks for
 * updates. On the program's side, run_check_process starts the child, and converse sends the
 * inputs, answers proxy questions and collects the report. On the child's side, update_check_main
 * loads the updater module, which talks back through CheckChannel. A report that was found can
 * then sit in a ReportedUpdate, which loads the module only when it is first verified or
 * installed.
 */
#include "updates/check_process.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/posix/module.hpp"
#include "platform/posix/fd.hpp"
#include "platform/posix/piped_child.hpp"

namespace varno::updates {
namespace {

using nlohmann::json;

// Texts from the network or the desktop are not always valid UTF-8; a message
// must still be one line of JSON.
std::string line_of(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// Strict by design: an unknown message, an extra member or a failed read or write ends the
// conversation with nothing.
std::optional<CheckReport> converse(platform::PipedChild& child, const UpdateTaskInputs& in) {
  if (!child.send(inputs_message(in))) return std::nullopt;
  // One reader serves the lines and the package bytes alike, so anything it may have read beyond a
  // line is not lost.
  platform::DescriptorReader reader(child.channel());
  for (;;) {
    auto line = reader.line(kMaxMessageLine);
    if (!line) return std::nullopt;
    auto msg = parse_object(*line);
    if (!msg) return std::nullopt;
    if (auto ask = msg->find("proxy-for"); ask != msg->end() && msg->size() == 1 && ask->is_string()) {
      std::optional<std::string> proxy;
      // A missing lookup and a lookup without an answer are both sent as null. The child blocks
      // until a line comes back, so some reply is needed.
      if (in.system_proxy) proxy = in.system_proxy(ask->get<std::string>());
      if (!child.send(line_of(json{{"proxy", proxy ? json(*proxy) : json(nullptr)}}))) return std::nullopt;
      continue;
    }
    auto found = msg->find("found");
    if (found == msg->end()) return std::nullopt;
    std::optional<CheckReport> out;
    if (found->is_null()) {
      if (msg->size() != 1) return std::nullopt;
    } else {
      auto size = msg->find("package");
      // With {"found":{..},"package":12} exactly 12 raw bytes must follow the line. A size of -1
      // or 1.5 is not an unsigned number and is refused.
      if (!found->is_object() || msg->size() != 2 || size == msg->end() || !size->is_number_unsigned())
        return std::nullopt;
      auto bytes = reader.exactly(size->get<std::uint64_t>());
      if (!bytes) return std::nullopt;
      out = CheckReport{found->dump(), std::move(*bytes)};
    }
    // The whole report, and a check that says it went well.
    if (!reader.at_end() || child.wait() != 0) return std::nullopt;
    // Still empty when "found" was null, so the caller cannot tell "no update" from a failure.
    return out;
  }
}

}  // namespace

std::optional<json> parse_object(std::string_view text) {
  // The false turns exceptions off: bad text yields a discarded value, tested on the next line.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

Result<std::string> string_member(const json& object, const char* name, std::string_view missing) {
  // A value that is not an object counts as lacking the member. parse_inputs_message relies on
  // this, as it does not check what "inputs" holds.
  auto it = object.is_object() ? object.find(name) : object.end();
  if (it == object.end() || !it->is_string()) return fail(fmt::format("{} {}", missing, name));
  return it->get<std::string>();
}

// Only these four texts cross to the child. The executable, the process interface and the proxy
// lookup mean something only inside one process.
std::string inputs_message(const UpdateTaskInputs& in) {
  return line_of(json{{"inputs",
                       {{"settings", in.feature_settings},
                        {"pubkey", in.pubkey},
                        {"endpoint", in.endpoint},
                        {"version", in.current_version}}}});
}

Result<UpdateTaskInputs> parse_inputs_message(std::string_view line) {
  auto msg = parse_object(line);
  if (!msg || msg->size() != 1 || !msg->contains("inputs")) return fail("not the check's inputs");
  const json& j = (*msg)["inputs"];
  UpdateTaskInputs in;
  for (auto [name, field] : {std::pair{"settings", &in.feature_settings}, std::pair{"pubkey", &in.pubkey},
                             std::pair{"endpoint", &in.endpoint}, std::pair{"version", &in.current_version}}) {
    auto value = string_member(j, name, "the check's inputs lack");
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return in;
}

std::optional<CheckReport> run_check_process(const std::filesystem::path& program,
                                             const std::vector<std::string>& args, const UpdateTaskInputs& in) {
  try {
    auto child = platform::PipedChild::start(program, args);
    if (!child) return std::nullopt;
    // On every way out the child, if still there, is killed and reaped.
    return converse(*child, in);
  } catch (...) {
    return std::nullopt;
  }
}

Result<std::string> CheckChannel::read_line() { return reader_.line(kMaxMessageLine); }

// An empty result covers both "no proxy" and a broken conversation.
std::optional<std::string> CheckChannel::ask_proxy(const std::string& url) {
  if (!platform::write_all(out_, line_of(json{{"proxy-for", url}}))) return std::nullopt;
  auto line = read_line();
  if (!line) return std::nullopt;
  auto msg = parse_object(*line);
  if (!msg || msg->size() != 1) return std::nullopt;
  auto it = msg->find("proxy");
  if (it == msg->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<> CheckChannel::report_nothing() { return platform::write_all(out_, line_of(json{{"found", nullptr}})); }

Result<> CheckChannel::report(std::string_view description, const Bytes& package) {
  auto found = parse_object(description);
  // Parsed before anything is written, so a bad description sends no half message.
  if (!found) return fail("the description is not an object");
  if (auto r = platform::write_all(out_, line_of(json{{"found", *found}, {"package", package.size()}})); !r) return r;
  return platform::write_all(out_, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
}

int update_check_main(long parent) {
  platform::become_piped_child(parent);
  auto entry = platform::load_module_entry(kUpdaterModule, kCheckEntry);
  if (!entry) return 1;
  // The cast checks nothing: the module's function must have exactly the signature of CheckFn.
  return reinterpret_cast<CheckFn>(*entry)(platform::kChildInput, platform::kChildOutput);
}

// The module is loaded and the package moved out of report_ on the first success, and later calls
// reuse that object. The pointer returned is borrowed; restored_ keeps ownership.
Result<PendingUpdate*> ReportedUpdate::restored() {
  if (!restored_) {
    auto entry = platform::load_module_entry(kUpdaterModule, kRestoreEntry);
    if (!entry) return std::unexpected(entry.error());
    restored_.reset(reinterpret_cast<RestoreFn>(*entry)(&report_, &in_));
    if (!restored_) return fail("the reported update cannot be read back");
  }
  return restored_.get();
}

Result<> ReportedUpdate::verify() {
  auto r = restored();
  if (!r) return std::unexpected(r.error());
  return (*r)->verify();
}

Result<> ReportedUpdate::install(bool may_escalate) {
  auto r = restored();
  if (!r) return std::unexpected(r.error());
  return (*r)->install(may_escalate);
}

}  // namespace varno::updates
