// Whether the engine's sandbox can start here, and the web processes confined
// where it can (wkg_sandbox.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <sys/types.h>

namespace varno::platform::gtk {

// Asked of the sandbox's tool by a run started at construction, so that it
// overlaps the toolkit's start; passed() waits for that run once.
class SandboxProbe {
 public:
  SandboxProbe();
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;
  bool passed();

 private:
  pid_t pid_ = -1;
  bool passed_ = false;
};

// Before the context spawns any process: the web processes confined where the
// probe passed, else a note on standard error.
void confine_web_processes(WebKitWebContext* context, SandboxProbe& probe);

}  // namespace varno::platform::gtk
