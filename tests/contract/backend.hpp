// What the seam's contract tests need from a backend beyond the seam itself:
// a way to let "later" happen, and a page that fetches from a scheme.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/api/platform.hpp"

namespace varno::contract {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual platform::Platform& platform() = 0;
  // Lets the loop run what is pending (and what the system has sent) once.
  virtual void turn() = 0;
  // Opens `url` (served by the test scheme) in `window`'s web view, as a user
  // would, so that its page runs.
  virtual void open_page(platform::Window& window, const std::string& url) = 0;
  // A fetch of `url` by a page: the status it sees, kLoadFailed when its fetch
  // rejected, nothing when it never settled. Runs the loop until it settles.
  static constexpr int kLoadFailed = -1;
  virtual std::optional<int> page_fetch_status(platform::Window& window, const std::string& url) = 0;
  // Whether a window manager runs (minimising then really happens).
  virtual bool has_window_manager() const = 0;
  // The system asks the program to end (a signal).
  virtual void terminate() = 0;

  // The last message a page posted on the "contract" channel (the fixture's
  // windows deliver it here).
  std::optional<std::string> posted;
};

std::unique_ptr<Backend> make_backend();

// Turns the loop until `done` holds or `limit` passes; returns `done()`.
inline bool turn_until(Backend& b, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    b.turn();
  }
  return true;
}

}  // namespace varno::contract
