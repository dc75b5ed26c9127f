// Answers in parts: small parts go to the page inside the evaluated script,
// large ones wait here until the page fetches them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "bridge/request.hpp"
#include "base/result.hpp"

namespace varno::bridge {

// A success value: JSON, or raw bytes (sent as an octet stream).
struct Answer {
  nlohmann::json json;
  std::optional<std::string> bytes;
};

// Safe to use from any thread: features send parts from their own.
class Channels {
 public:
  // Parts up to this size travel inside the script.
  static constexpr size_t inline_limit = 8192;

  // The script that hands part `index` to the page's channel callback `channel`.
  std::string part_script(uint32_t channel, uint64_t index, Answer part);
  // The script that tells the channel's callback that no part follows.
  std::string end_script(uint32_t channel, uint64_t index);

  // The channel-fetch command: the part named by the channel-id header, once.
  Result<Answer> fetch(const Headers& headers);

 private:
  std::mutex mutex_;
  std::map<uint64_t, Answer> parked_;
  uint64_t next_ = 1;
};

// The JavaScript expression of a value as the page receives it: JSON text, or
// an ArrayBuffer for bytes.
std::string js_value(const Answer& value);

}  // namespace varno::bridge
