// A whole call read the way the router reads it, head first and then the
// argument, for tests that look at the parsed call itself.
#pragma once

#include "bridge/request.hpp"

namespace varno::bridge::support {

inline Result<Call> parse_scheme_request(const SchemeRequest& request) {
  auto head = parse_scheme_head(request);
  if (!head) return error_of(head);
  auto payload = read_body(head->type, request.body);
  if (!payload) return error_of(payload);
  head->call.payload = std::move(*payload);
  return std::move(head->call);
}

inline Result<Call> parse_posted_message(const PostedMessage& message) {
  auto call = parse_posted_head(message);
  if (!call) return call;
  auto payload = posted_payload(message.text);
  if (!payload) return error_of(payload);
  call->payload = std::move(*payload);
  return call;
}

}  // namespace varno::bridge::support
