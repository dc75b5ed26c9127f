#include "platform/api/threads.hpp"

#include <pthread.h>

#include <array>
#include <cstring>
#include <string>

namespace varno::platform {
namespace {

// The kernel keeps 15 bytes of a thread's name and refuses a longer one whole.
std::string kernel_name(std::string_view name) { return std::string(name.substr(0, 15)); }

struct Job {
  std::string name;
  const std::function<void()>& run;
};

void* run_job(void* arg) {
  const auto& job = *static_cast<const Job*>(arg);
  // Named by the thread itself before any of its work, so whatever the work
  // reports (a fatal error) already carries the name.
  pthread_setname_np(pthread_self(), job.name.c_str());
  job.run();
  return nullptr;
}

}  // namespace

Result<> run_on_new_thread(std::string_view name, std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return fail(std::strerror(rc));
  pthread_t thread;
  Job named{kernel_name(name), job};
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &named);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

void name_current_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), kernel_name(name).c_str());
}

std::string current_thread_name() {
  std::array<char, 32> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return {};
  return name.data();
}

}  // namespace varno::platform
