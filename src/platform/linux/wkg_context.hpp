// The web context every view shares (wkg_context.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include "platform/api/platform.hpp"

namespace varno::platform::gtk {

class SandboxProbe;

// Confined web processes, the user's data and caches where the options say,
// the desktop's languages.
WebKitWebContext* make_web_context(const PlatformOptions& options, SandboxProbe& sandbox);

}  // namespace varno::platform::gtk
