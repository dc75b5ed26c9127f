// The generated context is made on a short-lived thread of its own, with a
// stack large enough for whatever its making needs, and joined before the build.
#pragma once

#include <functional>
#include <optional>

#include "base/result.hpp"

namespace varno::shell {

inline constexpr size_t kContextStackBytes = 8u * 1024u * 1024u;

// Runs `job` on a new thread with an 8 MiB stack and waits for it. The error
// is the system's when the thread cannot be started.
Result<> run_on_context_thread(const std::function<void()>& job);

template <class T>
Result<T> create_on_context_thread(const std::function<T()>& make) {
  std::optional<T> made;
  if (auto r = run_on_context_thread([&] { made.emplace(make()); }); !r) return error_of(r);
  return std::move(*made);
}

}  // namespace varno::shell
