#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace varno::shell {
namespace {

struct Job {
  const std::function<Context()>* make;
  std::optional<Context> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result = (*job->make)();
  return nullptr;
}

}  // namespace

Result<Context> create_context_on_thread(const std::function<Context()>& make) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  Job job{&make, std::nullopt};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
#ifdef __linux__
  pthread_setname_np(thread, "varno-context");
#endif
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace varno::shell
