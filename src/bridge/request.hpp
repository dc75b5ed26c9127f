// Calls as they reach the host: requests of the "ipc" scheme and messages
// posted to the web view's handler, and the call both become once parsed.
// Plain values, so the bridge feature's adapter (and a fuzzer) can build them
// from anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace varno::bridge {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The first header of that name, compared without regard to case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Who sent a call: the window and web view its page is in.
struct Sender {
  std::string window_label;
  std::string webview_label;
};

struct SchemeRequest {
  std::string method;
  std::string url;  // "ipc://localhost/<command, percent-encoded>"
  Headers headers;
  std::string body;  // bytes
  Sender sender;
};

struct SchemeReply {
  int status = 200;
  Headers headers;
  std::string body;
};

struct PostedMessage {
  std::string text;      // what the page passed to the message handler
  std::string page_url;  // the address of the window's top page
  Sender sender;
  // Which frame posted, where the engine says: a frame inside the page is
  // the caller itself, never the page around it.
  std::optional<bool> main_frame;
  std::optional<std::string> frame_address;
};

// A call's argument: JSON, or raw bytes when the page sent an octet stream.
struct Payload {
  nlohmann::json json = nlohmann::json::object();
  std::optional<std::string> bytes;
};

struct Call {
  std::string command;
  Payload payload;
  std::string key;
  std::string caller_address;  // the Origin header, or the posting page's address
  uint32_t callback = 0;
  uint32_t error = 0;
  Headers headers;  // the request's headers, or the posted options' headers
  Sender sender;
};

// Levels of nesting an argument may have ("[]" is one). Far beyond any real
// call, and shallow enough that every walk over the value (a copy, a dump, a
// feature's reader) stays far from the end of the stack.
inline constexpr int kMaxArgumentDepth = 128;

// A JSON argument with at most kMaxArgumentDepth levels, or the parser's
// message; a deeper one is refused without ever being built.
Result<nlohmann::json> parse_argument(std::string_view text);

// A request's call without its argument, and the body's media type: what the
// router needs to check the key before the body is read at all.
struct SchemeHead {
  Call call;
  std::string type;  // "application/json"
};
Result<SchemeHead> parse_scheme_head(const SchemeRequest& request);
// The argument of a body of that type.
Result<Payload> read_body(std::string_view type, std::string body);

// The posted call without its argument: the payload member is skipped while
// parsing, so a message with a wrong key costs one pass over its text.
Result<Call> parse_posted_head(const PostedMessage& message);
// The posted message's argument (its payload member), as parse_argument bounds it.
Result<Payload> posted_payload(std::string_view text);

}  // namespace varno::bridge
