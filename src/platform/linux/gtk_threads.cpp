#include "platform/linux/gtk_threads.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace varno::platform::gtk {
namespace {

std::atomic<std::thread::id> main_thread;

}  // namespace

void remember_main_thread() { main_thread.store(std::this_thread::get_id()); }

#if !defined(NDEBUG) || defined(VARNO_DEBUG_THREADS)
void on_main_thread_only(std::source_location call) {
  const std::thread::id main = main_thread.load();
  if (main == std::thread::id{} || main == std::this_thread::get_id()) return;
  // A seam call off the main thread races the toolkit: better a stop here,
  // with the call named, than a corrupted widget later.
  std::fprintf(stderr, "varno: %s runs on the main thread only (%s:%u)\n", call.function_name(), call.file_name(),
               static_cast<unsigned>(call.line()));
  std::abort();
}
#endif

}  // namespace varno::platform::gtk
