// Handing an address to the user's own programs: the desktop's default
// handler for its scheme, or a named application.
//
// Threads: main thread (the launch is short; it waits for the launcher).
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace varno::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `address` with the default handler of its scheme, or with the
  // application `application` names (a desktop-file id, never a path or a
  // command line). No address is ever read as an option of a launcher.
  virtual Result<> open(const std::string& address, const std::optional<std::string>& application) = 0;
  // Shows the desktop's location-privacy settings where it has them.
  virtual Result<> open_location_settings() = 0;
};

}  // namespace varno::platform
