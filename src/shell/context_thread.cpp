/*
 * Runs a callable on a pthread, whose stack size can be chosen, and joins it before returning.
 */
#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace varno::shell {
namespace {

void* run_job(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<> run_on_context_thread(const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  // The thread receives only the address of job, which stays valid because the join below outlasts
  // its use. A failed stack size skips the creation, yet attr is still destroyed.
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_setname_np(thread, "varno-context");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace varno::shell
