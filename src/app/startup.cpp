#include "app/startup.hpp"

#include <varno/settings.hpp>

#include <fmt/format.h>

#include <cstdlib>

#include "app/config.hpp"
#include "content/window_icons.hpp"
#include "base/timeline.hpp"
#include "bridge/host.hpp"
#include "content/first_frame.hpp"
#include "desktop/notifications.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/window_state.hpp"
#include "bridge/names.hpp"
#include "bridge/scripts.hpp"
#include "navigation/downloads.hpp"
#include "navigation/handlers.hpp"
#include "navigation/media.hpp"
#include "navigation/opener_feature.hpp"
#include "navigation/policy.hpp"
#include "platform/linux/backend.hpp"
#include "platform/posix/desktop_language.hpp"
#include "platform/posix/relaunch.hpp"
#include "platform/posix/system.hpp"
#include "platform/posix/private_dir.hpp"
#include "platform/posix/user_dirs.hpp"
#include "shell/builder.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/forward.hpp"
#include "shell/process_feature.hpp"
#include "shell/webview_feature.hpp"
#include "ui/boot_return.hpp"
#include "ui/menu.hpp"
#include "ui/setup.hpp"
#include "ui/webview_texts.hpp"
#include "ui/zoom.hpp"
#include "updates/task.hpp"

namespace varno::app {
namespace {

// The app scheme, served to every web view from the generated context.
shell::Feature app_scheme_feature(std::shared_ptr<const GeneratedContext> generated) {
  shell::Feature f;
  f.name = "app-scheme";
  f.on_ready = [generated](shell::App& app) {
    auto scheme = std::make_shared<const content::AppScheme>(generated->assets, generated->scheme_policy,
                                                             app.entropy());
    return app.platform().register_scheme(
        std::string(content::kSchemeName), {.secure = true},
        content::make_scheme_handler(
            std::move(scheme), [&app](std::function<void()> task) { (void)app.workers().spawn(std::move(task)); },
            [](const Error& e) { shell::fatal(fmt::format("cannot make a nonce: {}", e.text)); }));
  };
  return f;
}

platform::PlatformOptions platform_options(const shell::Config& config) {
  platform::PlatformOptions options;
  options.program_name = "varno";
  options.application_name = config.product_name;
  options.application_id = config.identifier;
  const auto dirs = platform::user_directories();
  options.data_directory = dirs.data / config.identifier;
  options.cache_directory = dirs.cache / config.identifier;
  options.default_icon_rgba = config.default_icon_rgba;
  for (const auto& icon : content::window_icons()) options.window_icons_png.push_back(icon.png);
  // The boot screen speaks the web view's first language when it is English,
  // else Spanish; the web view's own menus and dialogs follow it.
  options.web_languages = platform::web_view_languages([](const char* n) { return std::getenv(n); });
  options.ui_language = platform::ui_language_of(options.web_languages.front());
  options.texts = ui::webview_texts;
  return options;
}

// Beside the window state, in a file of its own: that file's form is fixed.
std::filesystem::path zoom_file(std::string_view identifier) {
  return platform::user_directories().config / identifier / ui::kZoomFilename;
}

}  // namespace

std::vector<shell::Feature> features(std::string_view invoke_key, const Composition& c) {
  std::vector<shell::Feature> list;
  list.push_back(desktop::single_instance_feature(
      [](shell::App& app, desktop::Handoff h) { shell::bring_main_window_forward(app, std::move(h.activation_token)); }));
  list.push_back(desktop::window_state_feature(std::string(desktop::kWindowStateFilename),
                                               desktop::state_flags::kAll));
  list.push_back(navigation::opener_feature(bridge::names::bridge_global));
  list.push_back(desktop::notification_feature(bridge::notification_script(), navigation::is_trusted_origin,
                                               std::string(bridge::names::notification_events)));
  list.push_back(shell::process_feature());
  const auto key = updates::update_key(c.update_pubkey);
  if (key) list.push_back(updates::updater_feature(*key, c.slot));
  // The shell's own, after the six: the page's own web-view commands, the app
  // scheme and the page bridge (whose scripts come first in every page).
  list.push_back(shell::webview_feature());
  list.push_back(app_scheme_feature(c.generated));
  list.push_back(bridge::page_bridge_feature(std::string(invoke_key), c.generated->permissions, {std::string(content::kOrigin)}));
  // What the main window decides, and when the update task starts: once the
  // service's page has first loaded (the start does not pay for the task's
  // network libraries, and a check while the service cannot be reached would
  // only fail); the task checks its own start condition.
  list.push_back(navigation::navigation_feature(std::string(content::kSchemeName), c.language));
  list.push_back(navigation::downloads_feature(c.language));
  std::function<void(shell::App&)> start_update_task;
  if (key) start_update_task = [slot = c.slot, key = *key](shell::App& app) { updates::start_update_task(app, *slot, key); };
  list.push_back(ui::boot_screen_feature(std::move(start_update_task)));
  return list;
}

void start(std::vector<std::string> command_line) {
  auto builder = shell::Builder::create(platform::system_entropy(), platform::system_processes(),
                                        std::move(command_line));
  if (!builder) shell::fatal(fmt::format("cannot make the invoke key: {}", builder.error().text));

  auto generated = shell::create_on_context_thread<Result<GeneratedContext>>(make_generated_context);
  if (!generated) shell::fatal(fmt::format("{}: {}", shell::kContextThreadFailed, generated.error().text));
  if (!*generated) shell::fatal(fmt::format("{}: {}", shell::kBuildFailed, generated->error().text));
  auto shared = std::make_shared<const GeneratedContext>(std::move(**generated));
  timeline::mark("configuration-made");

  // The language is read once, before the backend points the message
  // catalogues at it.
  const auto options = platform_options(shared->config);
  const Composition composition{settings::update_pubkey, std::make_shared<updates::UpdateSlot>(), shared,
                                options.ui_language};
  for (auto& feature : features(builder->invoke_key(), composition)) builder->feature(std::move(feature));
  builder->setup([shared](shell::App& app) {
    const std::string host = app.config().service_host;
    return ui::setup(app, {zoom_file(app.config().identifier), content::boot_screen_first_frame(*shared->assets),
                           [host](const std::string& page_url) { return navigation::is_trusted_origin(page_url, host); }});
  });

  auto app = std::move(*builder).build(shell::Context{shared->config}, [&options] {
    // The session and the caches are the user's alone, before the engine
    // writes a byte there. A folder that cannot be made private is left to
    // the engine, which makes it as it can.
    (void)platform::ensure_private_directory(options.data_directory);
    (void)platform::ensure_private_directory(options.cache_directory);
    return platform::gtk::load(options);
  });
  if (!app) shell::fatal(fmt::format("{}: {}", shell::kBuildFailed, app.error().text));
  (*app)->relaunch = [&a = **app] {
    platform::execute_relaunch(platform::plan_directory_relaunch(a.processes().current_executable(), a.args()),
                               a.processes());
  };

  const int32_t code = (*app)->run();
  (*app)->terminate_process(code);
  std::abort();  // terminate_process does not return
}

}  // namespace varno::app
