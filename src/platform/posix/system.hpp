// The running system's own processes and entropy, as every Unix-like system
// gives them: posix_spawn(3), getentropy(3) and the kernel's note of our path.
#pragma once

#include "platform/api/entropy.hpp"
#include "platform/api/processes.hpp"

namespace varno::platform {

Entropy& system_entropy();
Processes& system_processes();

}  // namespace varno::platform
