// The seam's thread rule: a call it gives to the main thread runs on the
// thread that started the toolkit. Checked in debug builds, and in optimised
// ones built with VARNO_DEBUG_THREADS (the sanitizer's tree); free otherwise.
#pragma once

#include <source_location>

namespace varno::platform::gtk {

// On the thread that starts the toolkit, before any other call.
void remember_main_thread();

#if !defined(NDEBUG) || defined(VARNO_DEBUG_THREADS)
// Ends the program, naming the call, when it runs on another thread.
void on_main_thread_only(std::source_location call = std::source_location::current());
#else
inline void on_main_thread_only(std::source_location = std::source_location::current()) {}
#endif

}  // namespace varno::platform::gtk
