// Threads the program starts outside the worker pool, and thread names, which
// the system's tools (top, gdb) and the fatal-error report show. Each system's
// layer defines these (platform/posix on every Unix-like system).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace varno::platform {

// Runs `job` on a new thread called `name` with a stack of `stack_bytes`, and
// waits for it. The error is the system's when the thread cannot be started.
Result<> run_on_new_thread(std::string_view name, std::size_t stack_bytes, const std::function<void()>& job);

// Names the calling thread; the system may cut a long name short.
void name_current_thread(std::string_view name);

// The calling thread's name; empty when it has none.
std::string current_thread_name();

}  // namespace varno::platform
