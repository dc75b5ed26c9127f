// Window size, place and state kept between runs: one record per window label,
// updated while the user moves and resizes, written at exit, applied when the
// window is created again.
//
// Every number in a record is in physical pixels (device pixels, desktop
// coordinates), exactly as the platform seam reports and takes them, so a saved
// place means the same spot on the same monitor whatever its scale factor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/platform.hpp"
#include "base/result.hpp"
#include "shell/feature.hpp"

namespace varno::desktop {

// Which aspects of a window are saved and restored.
namespace state_flags {
inline constexpr uint32_t kSize = 1;
inline constexpr uint32_t kPosition = 2;
inline constexpr uint32_t kMaximized = 4;
inline constexpr uint32_t kVisible = 8;
inline constexpr uint32_t kDecorations = 16;
inline constexpr uint32_t kFullscreen = 32;
inline constexpr uint32_t kAll = 63;
}  // namespace state_flags

inline constexpr std::string_view kWindowStateFilename = ".window-state.json";

struct WindowRecord {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;  // x before the most recent move (the place before maximising)
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // The window's scale factor when width and height were taken, so that they
  // come back at the same logical size at another scale; 0 when unknown (a
  // file of an older version), read as the scale the window comes back at.
  double scale = 0;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// Whether a record holds saved state: the default record (whatever its scale)
// counts as none.
bool has_saved_state(const WindowRecord& record);

using WindowRecords = std::map<std::string, WindowRecord, std::less<>>;

// ------------------------------------------------------------ the file

// Nothing when the text is not a usable state file (any member missing, given
// twice, of the wrong type or out of its range).
std::optional<WindowRecords> parse_window_state(std::string_view text);
// Pretty-printed with two spaces, members in record order, no final line break.
// A known scale is written last, as "scale": a member older versions skip.
std::string format_window_state(const WindowRecords& records);

// $XDG_CONFIG_HOME/<identifier> when that is an absolute path, else
// $HOME/.config/<identifier>.
Result<std::filesystem::path> config_directory(std::string_view identifier);

// An unreadable, unusable or missing file reads as no records.
WindowRecords read_window_state_file(const std::filesystem::path& file);
// Creates missing directories and replaces the file whole: a crash at any point
// leaves either the old file or the new one, never a part of it.
Result<> write_window_state_file(const std::filesystem::path& file, std::string_view text);

// Reads the open window into `record` as far as `flags` say; the first failing
// query stops it, keeping what was already written.
Result<> update_record(WindowRecord& record, const platform::Window& window, uint32_t flags);

// ------------------------------------------------------------ the records

// The record cache and the restoring guard. Window events, restores and saves
// run on the main thread; page commands may arrive on others, so every access
// goes through the cache lock.
class WindowStateStore : public std::enable_shared_from_this<WindowStateStore> {
 public:
  WindowStateStore(std::string filename, uint32_t flags);

  const std::string& filename() const { return filename_; }
  uint32_t flags() const { return flags_; }

  void load(const std::filesystem::path& file);
  WindowRecords records() const;
  std::optional<WindowRecord> record(std::string_view label) const;

  // Applies the saved record, or records the window as it is when there is none.
  // A saved window comes back inside the work area of the monitor it goes to,
  // its physical pixels taken at that monitor's scale.
  Result<> restore(platform::Window& window, uint32_t flags);
  // Restore, make sure a record exists, and follow the window's events.
  void window_created(const std::shared_ptr<platform::Window>& window);
  void on_window_event(platform::Window& window, const platform::WindowEvent& event);

  // Updates the records of the open windows, then writes every record to `file`.
  Result<> save(const Result<std::filesystem::path>& dir,
                const std::vector<std::shared_ptr<platform::Window>>& open, uint32_t flags);

  // How long after its first report the desktop may take to report the place
  // and size a restore asked for. Until it has (or this has passed), the moves
  // and resizes it reports on the way there are its own, not the user's. The
  // bound starts at that first report, not at the restore: on a loaded machine
  // the window may be mapped seconds after it was restored.
  static constexpr std::chrono::seconds kSettleBound{5};
  using Clock = std::chrono::steady_clock;
  void set_clock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

 private:
  // What a restore asked of a window that the desktop has not reported yet.
  struct Settling {
    std::optional<platform::PhysicalPosition> position;
    std::optional<platform::PhysicalSize> size;
    std::optional<Clock::time_point> until;  // set at the desktop's first report
  };
  void expect(const std::string& label, std::optional<platform::PhysicalPosition> position,
              std::optional<platform::PhysicalSize> size);
  // Whether an event is part of a restore's placement still under way.
  bool settling(const std::string& label, const platform::WindowEvent& event);

  // Held for a whole restore. Restores wait for each other; event handlers on
  // the restoring thread itself only look at `restoring_`, never wait, so the
  // moves and resizes reported during a restore are never recorded and never
  // deadlock. Those the desktop reports after it are caught by `settling_`.
  struct RestoringGuard {
    std::mutex mu;
    std::atomic<bool> held{false};
  };

  std::string filename_;
  uint32_t flags_;
  mutable std::mutex cache_mu_;
  WindowRecords cache_;
  // Labels whose record's x/y already is a maximised place (guarded by cache_mu_).
  std::set<std::string, std::less<>> placed_maximized_;
  RestoringGuard restoring_;
  // Apart from the cache lock, which a restore holds while the desktop may
  // answer it at once.
  std::mutex settle_mu_;
  std::map<std::string, Settling, std::less<>> settling_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

// The feature "window-state": loads at build time, restores each new window,
// saves at exit, and offers "save_window_state", "restore_state" and "filename".
shell::Feature window_state_feature(std::string filename, uint32_t flags);

}  // namespace varno::desktop
