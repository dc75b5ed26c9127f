// Messages that page scripts post to the host on a named channel.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varno::platform {

// The promise the page's post returned, where the engine gives one. From any
// thread; the first answer counts. Dropped unanswered, the promise rejects.
class MessageReply {
 public:
  virtual ~MessageReply() = default;
  // Settles it with this JSON text (as a string value the page parses).
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string text) = 0;
  // Leaves it unsettled until the page goes; a page keeps at most
  // `per_page_at_most` held, beyond that its oldest is dropped.
  virtual void hold(size_t per_page_at_most) = 0;
};

struct ScriptMessage {
  std::string channel;
  std::string body;
  std::string page_url;  // the top page's address
  std::string webview_label;
  // Which frame posted, when the engine says; left empty otherwise.
  std::optional<std::string> frame_origin;
  std::optional<bool> main_frame;
  // Empty where the engine's post returns nothing: then answers go back as
  // evaluated scripts.
  std::shared_ptr<MessageReply> reply;
};

// Main thread.
using ScriptMessageHandler = std::function<void(ScriptMessage)>;

}  // namespace varno::platform
