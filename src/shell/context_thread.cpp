#include "shell/context_thread.hpp"

#include "platform/api/threads.hpp"

namespace varno::shell {

Result<> run_on_context_thread(const std::function<void()>& job) {
  return platform::run_on_new_thread("varno-context", kContextStackBytes, job);
}

}  // namespace varno::shell
