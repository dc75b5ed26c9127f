// Loads the toolkit module as the program does, lets its backend switch the
// window's language, then starts a child through the program's process helper
// and prints the child's environment. Run without a display: the toolkit then
// refuses to start, but the language switch comes before that.
#include <cstdio>

#include "platform/linux/backend.hpp"
#include "platform/posix/system.hpp"

int main() {
  varno::platform::PlatformOptions options;
  options.program_name = "varno-env-probe";
  options.application_name = "VARNO";
  options.application_id = "app.varno.probe";
  options.web_languages = {"es-ES"};
  options.ui_language = varno::platform::UiLanguage::Spanish;
  auto platform = varno::platform::gtk::load(options);
  std::fprintf(stderr, "backend: %s\n", platform ? "made" : platform.error().text.c_str());
  auto child = varno::platform::system_processes().run("/usr/bin/env", {});
  if (!child) {
    std::fprintf(stderr, "env: %s\n", child.error().text.c_str());
    return 1;
  }
  std::fputs(child->out.c_str(), stdout);
  return child->exit_status;
}
