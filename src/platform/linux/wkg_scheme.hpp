// Custom schemes (wkg_scheme.cpp), and the requests a page holds open on
// purpose, scheme requests and script messages alike.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"
#include "platform/api/scheme.hpp"

namespace varno::platform::gtk {

class GtkLoop;

// Registers `name` on `context`; answers go through `loop`.
Result<> register_scheme(WebKitWebContext* context, GtkLoop& loop, const std::string& name,
                         SchemeOptions options, SchemeHandler handler);
// The requests a page holds open on purpose, released when its view goes.
void release_held_requests(WebKitWebView* view);
// Keeps something of the view's page until the page goes (`release`), at most
// `at_most` per page: beyond that the oldest is ended (`end`). Main thread.
void hold_for_page(WebKitWebView* view, std::function<void()> release, std::function<void()> end, size_t at_most);

}  // namespace varno::platform::gtk
