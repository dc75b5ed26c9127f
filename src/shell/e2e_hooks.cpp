/*
 * Hooks for end-to-end tests, compiled only with VARNO_E2E_HOOKS and steered by environment
 * variables.
 */
#include "shell/e2e_hooks.hpp"

#ifdef VARNO_E2E_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace varno::shell::e2e {

void trace(std::string_view line) {
  const char* path = std::getenv("VARNO_E2E_TRACE");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // The newline is added first so that the line and its ending go out in one appending write.
  std::string text(line);
  text += '\n';
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::optional<std::string> forced_setup_failure() {
  const char* text = std::getenv("VARNO_E2E_FAIL_SETUP");
  // Only an unset variable means no failure: an empty value still forces one, with empty text.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> extra_user_script() {
  const char* text = std::getenv("VARNO_E2E_USER_SCRIPT");
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

}  // namespace varno::shell::e2e
#endif
