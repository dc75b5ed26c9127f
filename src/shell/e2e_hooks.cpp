#include "shell/e2e_hooks.hpp"

#ifdef VARNO_E2E_HOOKS
#include <cstdio>
#include <cstdlib>

namespace varno::shell::e2e {

void trace(std::string_view line) {
  const char* path = std::getenv("VARNO_E2E_TRACE");
  if (path == nullptr || *path == '\0') return;
  // Unbuffered and appending: the line is one write at the file's end, so
  // lines from several threads and processes never interleave.
  std::FILE* f = std::fopen(path, "ae");
  if (f == nullptr) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::string text(line);
  text += '\n';
  (void)std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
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
