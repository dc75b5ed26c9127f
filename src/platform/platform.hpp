// The seam between the portable program and the desktop it runs on.
//
// Everything outside src/platform/ talks to windows, web views, the event loop,
// processes and the entropy source through these interfaces only, so it can be
// driven by the in-memory double in unit tests and by a real backend (GTK 3 +
// WebKitGTK on Linux) in the program.
//
// Threading: the event loop, windows and web views belong to the main thread.
// EventLoop::post and EventLoop::request_exit may be called from any thread;
// everything else only on the main thread. A scheme Responder may be called from
// any thread; the backend hands the answer to the main thread itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace varno::platform {

// ---------------------------------------------------------------- geometry

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// A monitor's rectangle in physical pixels, desktop coordinates.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool primary = false;
  // What panels and docks leave of it, in physical pixels; empty when unknown.
  PhysicalRect work_area;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// ---------------------------------------------------------------- event loop

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int32_t> code;       // ExitRequested / Exit
  bool has_visible_windows = false;  // Reopen
};

using Task = std::function<void()>;
using RunEventHandler = std::function<void(const RunEvent&)>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs `task` on the main thread, after every task posted before it. Never waits.
  virtual void post(Task task) = 0;

  // Asks the loop to end with `code`. Returns false once the loop can no longer
  // take requests (it has ended or is ending).
  virtual bool request_exit(int32_t code) = 0;

  // Main thread only. Delivers Ready once the loop runs, ExitRequested for every
  // accepted request (including the system's terminate request, code 0), then
  // Exit once when the loop ends, and returns the exit code.
  virtual int32_t run(RunEventHandler on_event) = 0;

  virtual bool on_main_thread() const = 0;
};

// ---------------------------------------------------------------- web view

struct SchemeRequest {
  std::string url;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string webview_label;
};

struct SchemeResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;                                            // bytes
};

// Answers one scheme request. Call exactly once, from any thread.
using Responder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, Responder)>;

struct SchemeOptions {
  bool secure = false;        // treated like https for mixed-content rules
  bool cors_enabled = false;  // may be fetched cross-origin
};

struct NavigationRequest {
  std::string url;
  bool new_window = false;  // window.open / target=_blank: never opened in the app
};
// Returns true to let the web view load the address.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;

enum class PermissionKind { Geolocation, Notifications, UserMedia, Other };
enum class PermissionDecision { Allow, Deny, Default };
struct PermissionRequest {
  PermissionKind kind = PermissionKind::Other;
  std::string origin;  // the requesting page's address
};
using PermissionHandler = std::function<PermissionDecision(const PermissionRequest&)>;

// Text posted by a page through window.webkit.messageHandlers.ipc (or the
// platform's equivalent), with the address of the top page.
using ScriptMessageHandler = std::function<void(std::string body, std::string page_url)>;

class WebView {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual std::string url() const = 0;
  virtual Result<> navigate(const std::string& url) = 0;
  virtual Result<> reload() = 0;
  // Runs `script` in the top frame's main world without waiting for it.
  virtual void evaluate_script(const std::string& script) = 0;
  virtual void set_permission_handler(PermissionHandler handler) = 0;
  virtual void set_script_message_handler(ScriptMessageHandler handler) = 0;
};

// ---------------------------------------------------------------- windows

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;  // Moved: new outer position
  PhysicalSize size;          // Resized: new inner size
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct WindowSettings {
  std::string label;
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  // Scripts run at document start in the top frame of every page, in order.
  std::vector<std::string> init_scripts;
  NavigationHandler on_navigation;  // empty: every navigation allowed
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  virtual Result<> set_fullscreen(bool on) = 0;
  virtual Result<> set_decorations(bool on) = 0;
  virtual Result<> set_title(const std::string& title) = 0;
  virtual Result<> center() = 0;
  virtual Result<> close() = 0;  // as if the user closed it: CloseRequested, then Destroyed

  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_resizable() const = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<> set_inner_size(PhysicalSize size) = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;

  // Handlers run on the main thread in subscription order.
  virtual void subscribe(WindowEventHandler handler) = 0;

  virtual WebView& webview() = 0;
};

// ---------------------------------------------------------------- processes, entropy

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  std::string out;       // standard output
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` with `args` (argument 0 not included) and does not wait.
  virtual Result<> spawn_detached(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) = 0;
  // Starts `program`, collects its standard output and waits for it to end.
  virtual Result<ProcessResult> run(const std::filesystem::path& program,
                                    const std::vector<std::string>& args) = 0;
  // The path of the running executable, when the system can tell.
  virtual std::optional<std::filesystem::path> current_executable() const = 0;
};

class Entropy {
 public:
  virtual ~Entropy() = default;
  virtual Result<> fill(std::span<std::byte> out) = 0;
};

// The system's own: getentropy(3), posix_spawn(3), /proc/self/exe.
Entropy& system_entropy();
Processes& system_processes();

// ---------------------------------------------------------------- the platform

struct PlatformOptions {
  std::string program_name;  // used by the desktop to find and group the app
  std::string application_id;
  // 32 x 32 RGBA, 8 bits per channel; empty for none.
  std::span<const unsigned char> default_icon_rgba;
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual EventLoop& loop() = 0;

  // Before the first window: the scheme is then served to every web view.
  virtual Result<> register_scheme(const std::string& name, SchemeOptions options,
                                   SchemeHandler handler) = 0;

  // Creates the window hidden; the caller shows it once it has placed it.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) = 0;

  // Releases every window and web view (the shell's clean-up at exit).
  virtual void release_all() = 0;
};

}  // namespace varno::platform
