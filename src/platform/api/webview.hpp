// The web view inside a window.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "base/result.hpp"
#include "platform/api/permission.hpp"
#include "platform/api/script_message.hpp"

namespace varno::platform {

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
  // Messages of every channel named in the window's settings.
  virtual void set_script_message_handler(ScriptMessageHandler handler) = 0;
};

}  // namespace varno::platform
