#pragma once

#include <functional>

#include "shell/context.hpp"
#include "platform/result.hpp"

namespace varno::shell {

inline constexpr size_t kContextStackBytes = 8u * 1024u * 1024u;

// Runs `make` on a new thread with an 8 MiB stack and waits for it. The error
// is the system's when the thread cannot be started.
Result<Context> create_context_on_thread(const std::function<Context()>& make);

}  // namespace varno::shell
