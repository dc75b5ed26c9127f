// One running copy per application identifier and user. The first launch owns a
// Unix socket in the user's runtime directory (or under /tmp/, named with the
// user's id); a later launch hands its working directory and arguments to it
// there and ends with status 0 before anything of it is visible.
//
// The decision runs in the feature's init hook, which the shell calls before the
// toolkit is loaded, so nothing here may pull in anything slow to load.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/feature.hpp"

namespace varno::desktop {

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;  // program path first
  // The desktop's leave for the window to come forward, when the launcher gave
  // the later launch one (Wayland's activation token); empty otherwise.
  std::string activation_token;
  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// What a later launch handed over.
using HandoffCallback = std::function<void(shell::App&, Handoff)>;

// The feature "single-instance". `on_handoff` runs on the listener's worker
// thread, once per hand-off, strictly one after another.
shell::Feature single_instance_feature(HandoffCallback on_handoff);

// ------------------------------------------------------------ the parts

// The identifier with "." and "-" as "_". The socket is `runtime_dir`/<that>
// "_si.sock" when a private runtime directory is given (and the path fits), else
// "/tmp/"<that>"_"<uid>"_si.sock": one per user either way, so one user's copy
// never stands in the way of another's. An error when the path holds a NUL
// byte or is longer than a socket address can carry.
inline constexpr size_t kMaxSocketPathBytes = 103;
Result<std::string> instance_socket_path(std::string_view identifier,
                                         const std::optional<std::string>& runtime_dir,
                                         unsigned long uid);
// The same for this process's user, from its environment.
Result<std::string> instance_socket_path(std::string_view identifier);

// A hand-off is a working directory and a command line; the listener drops any
// message longer than this unread, so no client can make it hold more.
inline constexpr size_t kMaxHandoffBytes = 512 * 1024;

// The bytes a later launch sends: directory, two NULs, NUL-joined arguments.
// Arguments that would take it past kMaxHandoffBytes are left off, from the
// first one that doesn't fit (and a directory that alone doesn't fit is sent
// empty), so a launch with a huge command line still brings the window forward.
//
// An activation token goes in front, as kActivationTokenField, the token and
// one NUL. A copy that predates the field reads it as part of the directory,
// which it does not use, and still comes forward; a message without it is the
// older form. A token that is not a usable one is left out.
inline constexpr std::string_view kActivationTokenField = "xdg-activation-token=";
std::string handoff_message(std::string_view cwd, std::span<const std::string> args,
                            std::string_view activation_token = {});

// What the listener makes of one connection's bytes; nothing for invalid UTF-8.
std::optional<Handoff> parse_handoff(std::string_view bytes);

// Tokens are opaque texts of the desktop: printable ASCII without spaces, and
// short (compositors make tens of bytes; X11 startup ids about a hundred).
inline constexpr size_t kMaxActivationTokenBytes = 512;
bool is_usable_activation_token(std::string_view token);

// The token this launch was given, read through `getenv`: XDG_ACTIVATION_TOKEN,
// else DESKTOP_STARTUP_ID (which GLib's launchers set); empty when neither
// holds a usable one.
std::string launch_activation_token(const std::function<const char*(const char*)>& getenv);

}  // namespace varno::desktop
