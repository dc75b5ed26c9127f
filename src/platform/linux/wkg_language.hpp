// The language of the web view's own texts and its spell checking
// (wkg_language.cpp).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/api/platform.hpp"

namespace varno::platform::gtk {

// The desktop's languages read into the options, and the message catalogues
// switched to the UI language (before the toolkit starts).
void prepare_language(PlatformOptions& options);

// Spell checking of the context's views in that language, switched on when it
// is first needed.
class Spelling {
 public:
  Spelling(WebKitWebContext* context, const PlatformOptions& options);
  ~Spelling();
  Spelling(const Spelling&) = delete;
  Spelling& operator=(const Spelling&) = delete;
  // Follows `view` until the dictionaries are loaded.
  void watch(WebKitWebView* view);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varno::platform::gtk
