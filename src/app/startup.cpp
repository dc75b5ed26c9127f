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
#include "platform/posix/locale.hpp"
#include "platform/posix/relaunch.hpp"
#include "platform/posix/system.hpp"
#include "platform/posix/private_dir.hpp"
#include "platform/posix/user_dirs.hpp"
#include "shell/context_thread.hpp"
#include "shell/fatal.hpp"
#include "shell/forward.hpp"
#include "shell/process_feature.hpp"
#include "shell/webview_feature.hpp"
#include "ui/menu.hpp"
#include "ui/setup.hpp"
#include "ui/zoom.hpp"
#include "updates/task.hpp"

namespace varno::app {
namespace {

Result<> register_app_scheme(shell::App& app, const GeneratedContext& generated) {
  auto scheme = std::make_shared<const content::AppScheme>(generated.assets, generated.scheme_policy,
                                                           app.entropy());
  return app.platform().register_scheme(
      std::string(content::kSchemeName), {.secure = true},
      content::make_scheme_handler(
          std::move(scheme), [&app](std::function<void()> task) { (void)app.workers().spawn(std::move(task)); },
          [](const Error& e) { shell::fatal(fmt::format("cannot make a nonce: {}", e.text)); }));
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
  return options;
}

// Beside the window state, in a file of its own: that file's form is fixed.
std::filesystem::path zoom_file(std::string_view identifier) {
  return platform::user_directories().config / identifier / ui::kZoomFilename;
}

}  // namespace

void register_features(shell::Builder& builder, std::string_view update_pubkey,
                      std::shared_ptr<updates::UpdateSlot> slot) {
  builder.feature(desktop::single_instance_feature(
      [](shell::App& app, desktop::Handoff h) { shell::bring_main_window_forward(app, std::move(h.activation_token)); }));
  builder.feature(desktop::window_state_feature(std::string(desktop::kWindowStateFilename),
                                              desktop::state_flags::kAll));
  builder.feature(navigation::opener_feature(bridge::names::bridge_global));
  builder.feature(desktop::notification_feature(bridge::notification_script(), navigation::is_trusted_origin,
                                              std::string(bridge::names::notification_events)));
  builder.feature(shell::process_feature());
  if (auto key = updates::update_key(update_pubkey))
    builder.feature(updates::updater_feature(std::move(*key), std::move(slot)));
  // The shell's own, after the six.
  builder.feature(shell::webview_feature());
}

void start(std::vector<std::string> command_line) {
  auto builder = shell::Builder::create(platform::system_entropy(), platform::system_processes(),
                                        std::move(command_line));
  if (!builder) shell::fatal(fmt::format("cannot make the invoke key: {}", builder.error().text));

  auto slot = std::make_shared<updates::UpdateSlot>();
  register_features(*builder, settings::update_pubkey, slot);

  auto generated = shell::create_on_context_thread<Result<GeneratedContext>>(make_generated_context);
  if (!generated) shell::fatal(fmt::format("{}: {}", shell::kContextThreadFailed, generated.error().text));
  if (!*generated) shell::fatal(fmt::format("{}: {}", shell::kBuildFailed, generated->error().text));
  auto shared = std::make_shared<const GeneratedContext>(std::move(**generated));
  timeline::mark("configuration-made");

  const auto options = platform_options(shared->config);
  // Read once, before the backend points the message catalogues at it.
  const auto language = options.ui_language;

  ui::SetupHooks hooks;
  hooks.menu_bar = [](shell::App& app) { return ui::install_menu_bar(app, zoom_file(app.config().identifier)); };
  hooks.tray = [](shell::App& app) { return ui::install_tray(app); };
  hooks.main_window_made = [](shell::App& app, platform::Window& main) {
    ui::apply_kept_zoom(main, zoom_file(app.config().identifier));
    main.webview().set_service_pages([host = app.config().service_host](const std::string& page_url) {
      return navigation::is_trusted_origin(page_url, host);
    });
  };
  hooks.app_scheme = [shared](shell::App& app) { return register_app_scheme(app, *shared); };
  hooks.first_frame = [shared] { return content::boot_screen_first_frame(*shared->assets); };
  hooks.page_bridge = [shared](shell::App& app) -> Result<ui::PageBridgeHooks> {
    auto bridge = bridge::PageBridge::install(app, shared->permissions, {std::string(content::kOrigin)});
    if (!bridge) return error_of(bridge);
    const auto& host = app.config().service_host;
    return ui::PageBridgeHooks{
        [b = *bridge](std::string_view label) { return b->page_scripts(label); },
        [b = *bridge](platform::Window& w) { b->attach(w); },
        {"https://" + host, "https://www." + host, std::string(content::kOrigin)},
        std::string(bridge::PageBridge::kWorld),
        {(*bridge)->relay()}};
  };
  hooks.navigation_policy = [](shell::App& app) {
    return navigation::navigation_handler({app.config().service_host, std::string(content::kSchemeName)},
                                          app.platform().opener());
  };
  hooks.location_decisions = [language](shell::App& app) {
    return navigation::page_permissions(app.config().service_host, app.platform().dialogs(),
                                        language);
  };
  hooks.downloads = [language](shell::App& app, platform::WebView& view) {
    view.set_download_handlers(navigation::response_handler(),
                               navigation::download_handler(app, language));
  };
  if (auto key = updates::update_key(settings::update_pubkey))
    hooks.start_update_task = [slot, key = *key](shell::App& app) { updates::start_update_task(app, *slot, key); };
  builder->setup([hooks](shell::App& app) { return ui::setup(app, hooks); });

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
