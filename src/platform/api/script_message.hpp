// Messages that page scripts post to the host on a named channel.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace varno::platform {

struct ScriptMessage {
  std::string channel;
  std::string body;
  std::string page_url;  // the top page's address
  std::string webview_label;
  // Which frame posted, when the engine says; left empty otherwise.
  std::optional<std::string> frame_origin;
  std::optional<bool> main_frame;
};

// Main thread.
using ScriptMessageHandler = std::function<void(ScriptMessage)>;

}  // namespace varno::platform
