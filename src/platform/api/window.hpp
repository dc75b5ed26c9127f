// Top-level windows, each holding one web view.
//
// Threads: main thread only. Events reach the subscribers on the main thread,
// in subscription order, and always after the call that caused them has
// returned: the window manager answers later, and so does every backend.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/api/geometry.hpp"
#include "platform/api/navigation.hpp"
#include "platform/api/webview.hpp"

namespace varno::platform {

struct WindowState {
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

enum class WindowEventKind { Moved, Resized, StateChanged, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;  // Moved: new outer position
  PhysicalSize size;          // Resized: new inner size
  WindowState state;          // StateChanged: the new state
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// What a close by the user (or close()) does: the window goes, or it stays.
enum class CloseAnswer { Close, Keep };
using CloseHandler = std::function<CloseAnswer()>;

// What a window shows from the moment it is mapped until its start page has
// painted: a plain background and one image in a box at a fixed place from the
// centre, drawn by the toolkit under the web view, so the product is on screen
// while the engine is still starting. It must be the start page's own first
// picture: the page paints over it unseen. Once the window has left the pages
// whose address starts with `while_url_prefix`, it is as opaque as any other.
struct FirstFrame {
  struct Look {
    uint32_t background = 0;  // 0xRRGGBB
    std::string image_png;    // the image file's bytes
  };
  Look light;
  Look dark;  // when the desktop asks for a dark theme
  // The image is fitted into this box, proportions kept, and centred in it; the
  // box is centred across the window, its top `box_top` below the window's middle.
  LogicalSize box{96, 96};
  double box_top = -48;
  std::string while_url_prefix;
};

struct WindowSettings {
  std::string label;
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  // Scripts run at document start in the top frame, in order, of the pages of
  // `script_origins` ("https://varno.app", "varno://localhost"; any port);
  // with no origins, of every page.
  std::vector<std::string> init_scripts;
  std::vector<std::string> script_origins;
  // Run after them in every page whatever its origin (the test bed's probes).
  std::vector<std::string> any_page_scripts;
  // Scripts run first, in a script world of their own (`script_world`), in
  // the same pages as init_scripts. With a world, the message channels are
  // reachable from it alone, never from the page's scripts or its frames.
  std::string script_world;
  std::vector<std::string> world_scripts;
  // Channels page scripts may post messages on, and where their messages go.
  std::vector<std::string> message_channels;
  ScriptMessageHandler on_script_message;

  // The web view's decisions and what it tells of its pages, all in place
  // before its first load.
  NavigationHandler on_navigation;  // empty: every navigation allowed, no new window
  PermissionHandler on_permission;  // empty: every permission denied
  // Which responses become downloads, and the downloads themselves; without
  // them every download is cancelled.
  ResponseHandler on_response;
  DownloadHandler on_download;
  // With a handler, the engine's own error page is never shown.
  LoadFailureHandler on_load_failure;
  PageLoadedHandler on_page_loaded;
  // The page the view showed has gone (another one replaced it, or the view
  // is closing).
  std::function<void()> on_page_left;
  CloseHandler on_close;  // empty: a close always closes
  // Which pages are the service's. Only they get, as File objects, the files
  // and images the user pastes or drops on them (where the engine gives pages
  // none; every other page gets what the engine gives), and only between them
  // do the back and forward keys and mouse buttons move. Empty: none.
  std::function<bool(const std::string& page_url)> service_pages;

  std::optional<FirstFrame> first_frame;  // empty: the toolkit's own background
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  // Makes the window key and front-most, with a timestamp the window manager's
  // focus-stealing rules accept; with an activation token where the desktop
  // wants one instead (Wayland: only a token it handed out lets a window take
  // the focus). An empty token: the best the window can do by itself.
  Result<> set_focus() { return set_focus(std::string()); }
  virtual Result<> set_focus(const std::string& activation_token) = 0;
  virtual Result<> minimize() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> maximize() = 0;
  virtual Result<> unmaximize() = 0;
  virtual Result<> set_fullscreen(bool on) = 0;
  virtual Result<> set_decorations(bool on) = 0;
  virtual Result<> set_title(const std::string& title) = 0;
  virtual Result<> center() = 0;
  // Asks for the user's attention (a task bar that flashes) until focused.
  virtual Result<> set_urgent(bool on) = 0;
  // As if the user closed it: CloseRequested, the close handler, then Destroyed.
  virtual Result<> close() = 0;

  // The state as last reported by the window manager (see StateChanged).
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
  // Whether the desktop tells windows where they are and lets them choose
  // (X11), or keeps that to itself (Wayland: outer_position() then reads 0,0
  // and set_outer_position() is ignored).
  virtual bool has_global_position() const = 0;

  virtual void subscribe(WindowEventHandler handler) = 0;

  virtual WebView& webview() = 0;
};

}  // namespace varno::platform
