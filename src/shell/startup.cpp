#include "shell/startup.hpp"

#include <fmt/format.h>

#include "platform/linux/gtk_module.hpp"
#include "shell/builder.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/forward.hpp"
#include "ui/setup.hpp"

namespace varno::shell {
namespace {

Plugin named(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}

}  // namespace

Plugin process_plugin() {
  Plugin p = named("process");
  p.commands["exit"] = [](App& app, const CommandCall& call, CommandReply reply) {
    const auto it = call.args.find("code");
    if (it == call.args.end()) {
      reply(fail(missing_key_error("exit", "code")));
      return;
    }
    if (!it->is_number_integer() || *it < INT32_MIN || *it > INT32_MAX) {
      reply(fail("invalid args `code` for command `exit`: expected a 32-bit integer"));
      return;
    }
    const auto code = it->get<int32_t>();
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app, code] { app.exit(code); });
  };
  p.commands["restart"] = [](App& app, const CommandCall&, CommandReply reply) {
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app] { app.restart(); });
  };
  return p;
}

void register_plugins(Builder& builder, const Config& config) {
  builder.plugin(named("single-instance"));
  builder.plugin(named("window-state"));
  builder.plugin(named("opener"));
  builder.plugin(named("notification"));
  builder.plugin(process_plugin());
  if (!trim(config.update_pubkey).empty()) builder.plugin(named("updater"));
}

namespace {

Context make_context() {
  Context c;
  c.config = make_config();
  return c;
}

Result<> register_placeholder_scheme(App& app) {
  return app.platform().register_scheme(
      ui::kAppScheme, {}, [](platform::SchemeRequest, platform::Responder respond) {
        platform::SchemeResponse r;
        r.headers = {{"Access-Control-Allow-Origin", ui::kAppOrigin},
                     {"Content-Type", "text/html"}};
        r.body = "<!doctype html><html lang=\"es\"><title>VARNO</title><p>VARNO</p></html>";
        respond(std::move(r));
      });
}

}  // namespace

void start(std::vector<std::string> command_line) {
  auto builder = Builder::create(platform::system_entropy(), platform::system_processes(),
                                 std::move(command_line));
  if (!builder) fatal(fmt::format("cannot make the invoke key: {}", builder.error().text));

  const Config config = make_config();
  register_plugins(*builder, config);

  ui::SetupHooks hooks;
  hooks.app_scheme = register_placeholder_scheme;
  builder->setup([hooks](App& app) { return ui::setup(app, hooks); });

  auto context = create_context_on_thread(make_context);
  if (!context) fatal(fmt::format("{}: {}", kContextThreadFailed, context.error().text));

  platform::PlatformOptions options;
  options.program_name = "varno";
  options.application_id = context->config.identifier;
  options.default_icon_rgba = context->config.default_icon_rgba;
  auto app = std::move(*builder).build(std::move(*context),
                                       [&options] { return platform::gtk::load(options); });
  if (!app) fatal(fmt::format("{}: {}", kBuildFailed, app.error().text));

  const int32_t code = (*app)->run();
  (*app)->terminate_process(code);
  std::abort();  // terminate_process does not return
}

}  // namespace varno::shell
