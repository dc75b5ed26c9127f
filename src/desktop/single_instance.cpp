#include "desktop/single_instance.hpp"

#include <cstdlib>
#include <mutex>

#include "base/text.hpp"
#include "platform/posix/instance_socket.hpp"
#include "shell/app.hpp"

namespace varno::desktop {

namespace {

Result<std::string> checked_path(std::string path) {
  if (path.find('\0') != std::string::npos) return fail("instance socket path holds a NUL byte");
  if (path.size() > kMaxSocketPathBytes) return fail("instance socket path is too long");
  return path;
}

}  // namespace

Result<std::string> instance_socket_path(std::string_view identifier,
                                         const std::optional<std::string>& runtime_dir,
                                         unsigned long uid) {
  std::string name;
  for (const char c : identifier) name.push_back(c == '.' || c == '-' ? '_' : c);
  if (runtime_dir && !runtime_dir->empty()) {
    std::string dir = *runtime_dir;
    if (dir.back() != '/') dir.push_back('/');
    // A runtime directory too deep for a socket address still leaves /tmp.
    if (auto path = checked_path(dir + name + "_si.sock")) return path;
  }
  return checked_path("/tmp/" + name + "_" + std::to_string(uid) + "_si.sock");
}

Result<std::string> instance_socket_path(std::string_view identifier) {
  return instance_socket_path(identifier, platform::private_runtime_directory(), platform::current_user_id());
}

bool is_usable_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationTokenBytes) return false;
  for (const char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

std::string launch_activation_token(const std::function<const char*(const char*)>& getenv) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = getenv(name);
    if (v != nullptr && is_usable_activation_token(v)) return v;
  }
  return {};
}

std::string handoff_message(std::string_view cwd, std::span<const std::string> args,
                            std::string_view activation_token) {
  std::string msg;
  std::string dir = text::utf8_lossy(cwd);
  const bool token = is_usable_activation_token(activation_token);
  // A directory that reads like the field (no real one does: they start with
  // "/") gets an empty field in front, so it is never taken for one.
  if (token || std::string_view(dir).starts_with(kActivationTokenField)) {
    msg.append(kActivationTokenField).append(token ? activation_token : std::string_view()).push_back('\0');
  }
  const size_t head = msg.size();
  msg += dir;
  if (msg.size() + 2 > kMaxHandoffBytes) msg.resize(head);
  msg.append(2, '\0');
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = text::utf8_lossy(args[i]);
    if (msg.size() + (i > 0 ? 1 : 0) + arg.size() > kMaxHandoffBytes) break;
    if (i > 0) msg.push_back('\0');
    msg += arg;
  }
  return msg;
}

std::optional<Handoff> parse_handoff(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  Handoff h;
  if (bytes.starts_with(kActivationTokenField)) {
    if (const auto end = bytes.find('\0'); end != std::string_view::npos) {
      const auto token = bytes.substr(kActivationTokenField.size(), end - kActivationTokenField.size());
      if (is_usable_activation_token(token)) h.activation_token = std::string(token);
      bytes.remove_prefix(end + 1);
    }
  }
  std::string_view rest;
  if (const auto at = bytes.find(std::string_view("\0\0", 2)); at != std::string_view::npos) {
    h.cwd = std::string(bytes.substr(0, at));
    rest = bytes.substr(at + 2);
  }
  for (;;) {
    const auto nul = rest.find('\0');
    h.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return h;
}

// ------------------------------------------------------------ the feature

shell::Feature single_instance_feature(HandoffCallback on_handoff) {
  struct State {
    std::mutex mu;
    std::shared_ptr<platform::InstanceListener> listener;
  };
  auto state = std::make_shared<State>();
  auto callback = std::make_shared<HandoffCallback>(std::move(on_handoff));

  shell::Feature feature;
  feature.name = "single-instance";
  feature.init = [state, callback](shell::App& app) -> Result<> {
    auto path = instance_socket_path(app.config().identifier);
    if (!path) return {};  // unusable path: run unguarded
    // main() keeps argv as it came; the kernel's copy stands in if it is missing.
    const auto args = app.command_line().empty() ? platform::launch_arguments() : app.command_line();
    auto outcome = platform::decide_startup(
        *path, handoff_message(platform::current_directory(), args,
                               launch_activation_token([](const char* n) { return std::getenv(n); })));
    if (outcome.decision == platform::StartupDecision::Handoff) {
      // Nothing else of the application exists yet; skip every teardown.
      std::_Exit(0);
    }
    if (outcome.decision != platform::StartupDecision::First) return {};
    {
      std::lock_guard lock(state->mu);
      state->listener = outcome.listener;
    }
    (void)app.workers().spawn_long_running([listener = outcome.listener, callback, &app] {
      listener->serve(kMaxHandoffBytes, [&](std::string message) {
        auto h = parse_handoff(message);  // not UTF-8: no hand-off of ours
        if (h && *callback) (*callback)(app, std::move(*h));
      });
    });
    return {};
  };
  // The instance lock is one of the application's resources: it goes with the
  // shell's clean-up, also when the process ends without the exit sequence, so
  // a relaunch never hands over to the copy that is leaving.
  feature.on_cleanup = [state](shell::App&) {
    std::shared_ptr<platform::InstanceListener> listener;
    {
      std::lock_guard lock(state->mu);
      listener = std::move(state->listener);
    }
    if (listener) listener->release();
  };
  return feature;
}

}  // namespace varno::desktop
