/*
 * Carries a launch from the command line to the exit status. start creates the Builder, registers
 * the plugins, hands over the setup hooks, makes the context through create_context_on_thread,
 * then builds and runs the application. An error from the builder, the context or the build goes
 * to fatal, so later steps can rely on the earlier results. register_app_scheme is passed on as a
 * hook because it needs a live App.
 */
#include "shell/startup.hpp"

#include <varno/settings.hpp>

#include <fmt/format.h>

#include "content/asset_table.hpp"
#include "content/scheme.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/window_state.hpp"
#include "platform/linux/gtk_module.hpp"
#include "shell/builder.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/forward.hpp"
#include "ui/setup.hpp"
#include "updates/task.hpp"

namespace varno::shell {
namespace {

// A plugin made this way has no script, hooks or commands until the caller adds them.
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
    // The type test comes first, so text such as "3" is refused before the range is compared;
    // 2147483648 fails the range.
    if (!it->is_number_integer() || *it < INT32_MIN || *it > INT32_MAX) {
      reply(fail("invalid args `code` for command `exit`: expected a 32-bit integer"));
      return;
    }
    const auto code = it->get<int32_t>();
    // Answered before the exit is posted, because nothing promises a reply once the application is
    // stopping.
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app, code] { app.exit(code); });
  };
  p.commands["restart"] = [](App& app, const CommandCall&, CommandReply reply) {
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app] { app.restart(); });
  };
  return p;
}

void register_plugins(Builder& builder, std::string_view update_pubkey) {
  builder.plugin(desktop::single_instance_plugin(
      [](App& app, std::vector<std::string>, std::string) { bring_main_window_forward(app); }));
  builder.plugin(desktop::window_state_plugin(std::string(desktop::kWindowStateFilename),
                                              desktop::state_flags::kAll));
  builder.plugin(named("opener"));
  builder.plugin(named("notification"));
  builder.plugin(process_plugin());
  // A key that is blank after trimming leaves the updater out, and five plugins are registered
  // instead of six.
  if (auto key = trim(update_pubkey); !key.empty())
    builder.plugin(updates::make_updater_plugin(std::move(key)));
}

namespace {

Context make_context() {
  Context c;
  c.config = make_config();
  c.assets = content::embedded_assets();
  return c;
}

Result<> register_app_scheme(App& app) {
  const Config& config = app.config();
  auto scheme = std::make_shared<const content::AppScheme>(
      app.context().assets,
      content::SchemePolicy{config.content_security_policy, config.csp_modify_script_src,
                            config.csp_modify_style_src},
      app.entropy());
  // The handler stays in use after this function returns: it owns the scheme through the shared
  // pointer but holds app by reference, so the App must outlive it. fatal does not return, so a
  // failed nonce ends the process instead of producing a page without one.
  return app.platform().register_scheme(
      std::string(content::kSchemeName), {.secure = true},
      content::make_scheme_handler(
          std::move(scheme), [&app](std::function<void()> task) { app.workers().spawn(std::move(task)); },
          [](const Error& e) { fatal(fmt::format("cannot make a nonce: {}", e.text)); }));
}

}  // namespace

void start(std::vector<std::string> command_line) {
  auto builder = Builder::create(platform::system_entropy(), platform::system_processes(),
                                 std::move(command_line));
  if (!builder) fatal(fmt::format("cannot make the invoke key: {}", builder.error().text));

  register_plugins(*builder, settings::update_pubkey);

  ui::SetupHooks hooks;
  hooks.app_scheme = register_app_scheme;
  // The setup routine has already ruled out a store install.
  hooks.start_update_task = [](App& app) { updates::start_update_task_from_module(app, false); };
  builder->setup([hooks](App& app) { return ui::setup(app, hooks); });

  auto context = create_context_on_thread(make_context);
  if (!context) fatal(fmt::format("{}: {}", kContextThreadFailed, context.error().text));

  platform::PlatformOptions options;
  // Identifier and icon are copied out of the context now, because the build call below moves the
  // context away. The builder is moved from there too, so plugins and setup must be in place by
  // then.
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
