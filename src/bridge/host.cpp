/*
 * Connects the router to the running application. install builds the router's configuration around
 * the app and registers the scheme; from then on serve takes the calls that arrive as scheme
 * requests and attach those a window posts, both translating platform types into the router's and
 * the answers back. The closures from feature_commands run the features' commands for the router.
 * They and the bridge hold the app by reference, so it must outlive them, and the handlers set by
 * attach hold a bare pointer to the bridge.
 */
#include "bridge/host.hpp"

#include <fmt/format.h>

#include "bridge/scripts.hpp"
#include "shell/app.hpp"

namespace varno::bridge {

Features feature_commands(shell::App& app) {
  Features f;
  f.exists = [&app](std::string_view name) { return app.feature(name) != nullptr; };
  f.run = [&app](FeatureCall call, Responder respond) {
    const shell::Feature* feature = app.feature(call.feature);
    // With no such feature this is an empty iterator that must not be compared; the null test
    // below comes first and prevents that. An unknown feature and an unknown command get the same
    // error text.
    const auto command = feature ? feature->commands.find(call.command) : decltype(feature->commands.end()){};
    if (feature == nullptr || command == feature->commands.end()) {
      respond(fail(fmt::format("Command {} not found", call.command)));
      return;
    }
    shell::CommandCall c{call.command, std::move(call.payload.json), call.caller.sender.window_label,
                         call.caller.sender.webview_label, nullptr};
    // A page's call acts only on the addresses its grants' scopes admit.
    c.url_allowed = [grants = call.grants](std::string_view url) {
      // The pointers lead into the closure's own copy of the grants, so the check does not depend
      // on `call` staying alive.
      std::vector<const Grant*> held;
      for (const auto& g : grants) held.push_back(&g);
      return scope_allows(held, url);
    };
    command->second(app, c, [respond](Result<nlohmann::json> r) {
      if (!r) {
        respond(error_of(r));
        return;
      }
      respond(Answer{std::move(*r), std::nullopt});
    });
  };
  return f;
}

// Members are initialized in the order the class declares them: both scripts must read the invoke
// key before router_ moves the configuration away, so router_ has to stay declared last.
PageBridge::PageBridge(shell::App& app, RouterConfig config)
    : app_(app),
      transport_(transport_script(config.invoke_key)),
      relay_(relay_script(config.invoke_key)),
      router_(std::move(config)) {}

Result<std::shared_ptr<PageBridge>> PageBridge::install(shell::App& app, Table table,
                                                        std::vector<std::string> app_origins) {
  RouterConfig config;
  config.invoke_key = app.invoke_key();
  config.app_origins = std::move(app_origins);
  config.table = std::move(table);
  config.features = feature_commands(app);
  // A webview is looked up by its window's label, so the two labels must be equal.
  config.webview_exists = [&app](std::string_view label) { return !label.empty() && app.window(label) != nullptr; };
  // The scheme handler below keeps a share of the bridge, which therefore lives at least as long
  // as that handler, even if the caller drops the returned pointer.
  auto bridge = std::make_shared<PageBridge>(app, std::move(config));
  // Secure, or an https page's fetch of it is blocked as mixed content.
  auto registered = app.platform().register_scheme(
      std::string(kScheme), {.secure = true, .cors_enabled = true},
      [bridge](platform::SchemeRequest request, platform::Responder respond) {
        bridge->serve(std::move(request), std::move(respond));
      });
  if (!registered) return error_of(registered);
  return bridge;
}

std::vector<std::string> PageBridge::page_scripts(std::string_view window_label) const {
  auto scripts = bridge::page_scripts(transport_, window_label, window_label);
  // The shell's own, before the features': window.print as in a browser, and
  // the drag regions.
  scripts.push_back(print_script());
  scripts.push_back(drag_script());
  return scripts;
}

void PageBridge::serve(platform::SchemeRequest request, platform::Responder respond) {
  SchemeRequest req;
  req.method = std::move(request.method);
  req.url = std::move(request.url);
  for (auto& [name, value] : request.headers) req.headers.push_back({std::move(name), std::move(value)});
  req.body = std::move(request.body);
  // The request names only its webview, so that label serves as the window label too.
  req.sender = {request.webview_label, request.webview_label};
  const auto handling = router_.on_scheme_request(std::move(req), [respond](SchemeReply reply) {
    platform::SchemeResponse r;
    r.status = static_cast<uint16_t>(reply.status);
    for (auto& h : reply.headers) r.headers.emplace_back(std::move(h.name), std::move(h.value));
    r.body = std::move(reply.body);
    respond(std::move(r));
  });
  // A call with a wrong key gets no answer at all, until its page goes away.
  if (handling == Handling::held) respond.hold(kMaxHeldPerPage);
}

void PageBridge::attach(platform::Window& window) {
  const std::string label = window.label();
  window.webview().set_page_left_handler(
      [this, webview = window.webview().label()] { router_.page_left(webview); });
  window.webview().set_script_message_handler([this, label](platform::ScriptMessage m) {
    if (m.channel != kChannel) return;
    PostedMessage message{std::move(m.body), std::move(m.page_url), {label, m.webview_label}, m.main_frame,
                          m.frame_origin};
    // With a reply object the answer settles it directly; without one the answer comes back as a
    // script to run in the page.
    if (auto reply = m.reply) {
      const auto handling = router_.on_posted_call(
          message, [reply](std::string json) { reply->resolve(std::move(json)); },
          [reply](std::string text) { reply->reject(std::move(text)); });
      if (handling == Handling::held) reply->hold(kMaxHeldPerPage);
      return;
    }
    router_.on_posted_message(message, [this, label](std::string script) {
      app_.run_on_main([this, label, script = std::move(script)] {
        // The window is looked up again by label because it may have closed before this task runs;
        // its answer is then dropped.
        if (auto w = app_.window(label)) w->webview().evaluate_script(script);
      });
    });
  });
}

}  // namespace varno::bridge
