#include "bridge/host.hpp"

#include <memory>

#include <fmt/format.h>

#include "bridge/scripts.hpp"
#include "shell/app.hpp"

namespace varno::bridge {
namespace {

constexpr std::string_view kPrefix = "plugin:";

struct Host {
  std::string key;
  Table table;
  std::vector<std::string> app_origins;
  std::unique_ptr<Router> router;  // made when the loop is ready
};

void serve(Router& router, platform::SchemeRequest request, platform::Responder respond) {
  SchemeRequest req;
  req.method = std::move(request.method);
  req.url = std::move(request.url);
  for (auto& [name, value] : request.headers) req.headers.push_back({std::move(name), std::move(value)});
  req.body = std::move(request.body);
  req.sender = {request.webview_label, request.webview_label};
  const auto handling = router.on_scheme_request(std::move(req), [respond](SchemeReply reply) {
    platform::SchemeResponse r;
    r.status = static_cast<uint16_t>(reply.status);
    for (auto& h : reply.headers) r.headers.emplace_back(std::move(h.name), std::move(h.value));
    r.body = std::move(reply.body);
    respond(std::move(r));
  });
  // A call with a wrong key gets no answer at all, until its page goes away.
  if (handling == Handling::held) respond.hold(kMaxHeldPerPage);
}

void posted(shell::App& app, Router& router, platform::ScriptMessage m) {
  const std::string label = m.webview_label;
  PostedMessage message{std::move(m.body), std::move(m.page_url), {label, label}, m.main_frame, m.frame_origin};
  if (auto reply = m.reply) {
    const auto handling = router.on_posted_call(
        message, [reply](std::string json) { reply->resolve(std::move(json)); },
        [reply](std::string text) { reply->reject(std::move(text)); });
    if (handling == Handling::held) reply->hold(kMaxHeldPerPage);
    return;
  }
  router.on_posted_message(message, [&app, label](std::string script) {
    app.run_on_main([&app, label, script = std::move(script)] {
      if (auto w = app.window(label)) w->webview().evaluate_script(script);
    });
  });
}

}  // namespace

Result<> check_grants(const Table& table, const std::vector<shell::Feature>& features) {
  for (const auto& [name, grants] : table.allowed) {
    if (grants.empty()) continue;
    const std::string_view full = name;
    bool offered = false;
    if (full.starts_with(kPrefix)) {
      const auto rest = full.substr(kPrefix.size());
      const auto bar = rest.find('|');
      if (bar != std::string_view::npos) {
        for (const auto& f : features)
          if (f.name == rest.substr(0, bar)) offered = f.find_command(rest.substr(bar + 1)) != nullptr;
      }
    }
    if (!offered) return fail(fmt::format("the permission table grants `{}`, which no feature offers", name));
  }
  return {};
}

Features feature_commands(shell::App& app) {
  Features f;
  f.exists = [&app](std::string_view name) { return app.feature(name) != nullptr; };
  f.run = [&app](FeatureCall call, Reply reply) {
    const shell::Feature* feature = app.feature(call.feature);
    const shell::Command* command = feature ? feature->find_command(call.command) : nullptr;
    if (command == nullptr || !command->run) {
      reply(fail(fmt::format("Command {} not found", call.command)));
      return;
    }
    shell::CommandCall c{call.command, std::move(call.payload.json), call.caller.sender.window_label,
                         call.caller.sender.webview_label};
    // A page's call acts only on the addresses its grants' scopes admit.
    if (!command->scoped_argument.empty() && c.args.is_object()) {
      const auto it = c.args.find(command->scoped_argument);
      if (it != c.args.end() && it->is_string()) {
        std::vector<const Grant*> held;
        for (const auto& g : call.grants) held.push_back(&g);
        c.in_scope = scope_allows(held, it->get<std::string>());
      }
    }
    command->run(app, c, [reply](Result<nlohmann::json> r) {
      if (!r) return reply(error_of(r));
      reply(Answer{std::move(*r), std::nullopt});
    });
  };
  return f;
}

shell::Feature page_bridge_feature(std::string invoke_key, Table table, std::vector<std::string> app_origins) {
  auto host = std::make_shared<Host>();
  host->key = std::move(invoke_key);
  host->table = std::move(table);
  host->app_origins = std::move(app_origins);

  shell::Feature f;
  f.name = "bridge";
  const auto transport = transport_script(host->key);
  // First the bridge, then the shell's own (window.print as in a browser, and
  // the drag regions); the features' scripts follow.
  f.scripts = {
      {shell::ScriptPlace::OwnWorld, relay_script(host->key), {}},
      {shell::ScriptPlace::Foundation, marker_script(), {}},
      {shell::ScriptPlace::Foundation, transport, {}},
      {shell::ScriptPlace::Foundation, {}, [](std::string_view label) { return metadata_script(label, label); }},
      {shell::ScriptPlace::Foundation, bridge_script(), {}},
      {shell::ScriptPlace::Foundation, print_script(), {}},
      {shell::ScriptPlace::Foundation, drag_script(), {}},
  };
  // The message handler's own script world: no page script and no frame reaches it.
  f.world = std::string(names::relay_world);
  f.channels = {std::string(kChannel)};
  f.init = [host](shell::App& app) { return check_grants(host->table, app.features()); };
  f.on_ready = [host](shell::App& app) -> Result<> {
    RouterConfig config;
    config.invoke_key = host->key;
    config.app_origins = host->app_origins;
    config.table = host->table;
    config.features = feature_commands(app);
    config.webview_exists = [&app](std::string_view label) { return !label.empty() && app.window(label) != nullptr; };
    host->router = std::make_unique<Router>(std::move(config));
    // Secure, or an https page's fetch of it is blocked as mixed content.
    return app.platform().register_scheme(
        std::string(kScheme), {.secure = true, .cors_enabled = true},
        [host](platform::SchemeRequest request, platform::Responder respond) {
          serve(*host->router, std::move(request), std::move(respond));
        });
  };
  f.on_message = [host](shell::App& app, platform::ScriptMessage m) {
    if (host->router) posted(app, *host->router, std::move(m));
  };
  f.on_page_left = [host](shell::App&, const std::string& label) {
    if (host->router) host->router->page_left(label);
  };
  return f;
}

}  // namespace varno::bridge
