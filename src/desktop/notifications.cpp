#include "desktop/notifications.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/forward.hpp"

namespace varno::desktop {
namespace {

struct State {
  std::mutex mu;
  std::map<std::string, std::vector<platform::NotificationAction>> action_types;
  std::map<int32_t, uint32_t> shown;  // the page's id -> the server's
  bool focused = false;               // the main window (main thread only)
};

Result<std::string> optional_text(const nlohmann::json& object, const char* member, const char* command) {
  const auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", member, command));
  return it->get<std::string>();
}

int32_t random_id() {
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int32_t>(1, std::numeric_limits<int32_t>::max())(gen);
}

void notify(shell::App& app, const std::shared_ptr<State>& state, const ServiceAddressTest& is_service_page,
            const shell::CommandCall& call, const shell::CommandReply& reply) {
  const auto options = call.args.find("options");
  if (options == call.args.end()) return reply(fail(shell::missing_key_error("notify", "options")));
  if (!options->is_object()) return reply(fail("invalid args `options` for command `notify`: expected an object"));
  platform::DesktopNotification n;
  auto title = optional_text(*options, "title", "notify");
  auto body = optional_text(*options, "body", "notify");
  auto sound = optional_text(*options, "sound", "notify");
  auto type = optional_text(*options, "actionTypeId", "notify");
  auto icon = optional_text(*options, "icon", "notify");
  for (const auto* r : {&title, &body, &sound, &type, &icon})
    if (!*r) return reply(error_of(*r));
  n.summary = title->empty() ? app.config().product_name : *title;
  n.body = *body;
  if (!sound->empty()) n.sound = *sound;
  // Only the service's own images are fetched: a page cannot make the program
  // fetch addresses of its choosing elsewhere.
  if (!icon->empty() && is_service_page && is_service_page(*icon, app.config().service_host)) n.icon_url = *icon;
  int32_t id = 0;
  if (const auto it = options->find("id"); it != options->end() && !it->is_null()) {
    if (!it->is_number_integer() || *it < INT32_MIN || *it > INT32_MAX)
      return reply(fail("invalid args `id` for command `notify`: expected a 32-bit integer"));
    id = it->get<int32_t>();
  } else {
    id = random_id();
  }
  {
    std::lock_guard lock(state->mu);
    if (auto t = state->action_types.find(*type); !type->empty() && t != state->action_types.end())
      n.actions = t->second;
  }
  reply(nlohmann::json(nullptr));
  // The user's attention, while the window is elsewhere; a focus clears it.
  if (!state->focused) {
    if (auto main = app.window(shell::kMainWindowLabel)) (void)main->set_urgent(true);
  }
  // The server may take its time: never on the main thread.
  (void)app.workers().spawn([&app, state, id, n = std::move(n)] {
    auto shown = app.platform().notifications().show(n);
    if (!shown) return;  // dropped silently
    std::lock_guard lock(state->mu);
    state->shown[id] = *shown;
  });
}

void register_action_types(const std::shared_ptr<State>& state, const shell::CommandCall& call,
                           const shell::CommandReply& reply) {
  const auto types = call.args.find("types");
  if (types == call.args.end()) return reply(fail(shell::missing_key_error("register_action_types", "types")));
  if (!types->is_array())
    return reply(fail("invalid args `types` for command `register_action_types`: expected an array"));
  std::map<std::string, std::vector<platform::NotificationAction>> found;
  for (const auto& t : *types) {
    if (!t.is_object() || !t.contains("id") || !t["id"].is_string()) continue;
    auto& actions = found[t["id"].get<std::string>()];
    if (const auto list = t.find("actions"); list != t.end() && list->is_array()) {
      for (const auto& a : *list) {
        if (!a.is_object() || !a.contains("id") || !a["id"].is_string()) continue;
        const std::string label = a.contains("title") && a["title"].is_string() ? a["title"].get<std::string>()
                                                                                 : a["id"].get<std::string>();
        actions.push_back({a["id"].get<std::string>(), label});
      }
    }
  }
  {
    std::lock_guard lock(state->mu);
    for (auto& [id, actions] : found) state->action_types[id] = std::move(actions);
  }
  reply(nlohmann::json(nullptr));
}

void remove_active(shell::App& app, const std::shared_ptr<State>& state, const shell::CommandCall& call,
                   const shell::CommandReply& reply) {
  const auto list = call.args.find("notifications");
  if (list == call.args.end()) return reply(fail(shell::missing_key_error("remove_active", "notifications")));
  if (!list->is_array())
    return reply(fail("invalid args `notifications` for command `remove_active`: expected an array"));
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(state->mu);
    for (const auto& n : *list) {
      const auto id = n.is_object() && n.contains("id") ? n["id"] : n;
      if (!id.is_number_integer() || id < INT32_MIN || id > INT32_MAX) continue;
      if (auto it = state->shown.find(id.get<int32_t>()); it != state->shown.end()) {
        ids.push_back(it->second);
        state->shown.erase(it);
      }
    }
  }
  reply(nlohmann::json(nullptr));
  (void)app.workers().spawn([&app, ids = std::move(ids)] {
    for (const auto id : ids) (void)app.platform().notifications().close(id);
  });
}

}  // namespace

shell::Plugin notification_plugin(std::string page_script, ServiceAddressTest is_service_page) {
  auto state = std::make_shared<State>();
  shell::Plugin p;
  p.name = "notification";
  p.script = std::move(page_script);
  p.on_event = [state](shell::App& app, const platform::RunEvent& e) {
    if (e.kind != platform::RunEventKind::Ready) return;
    // A click on one of our notifications: the user wants the window. The
    // server tells every program of every click; only ours count.
    app.platform().notifications().set_action_handler([&app, state](uint32_t id, std::string action) {
      if (std::string_view(action) != platform::kDefaultNotificationAction) return;
      bool ours = false;
      {
        std::lock_guard lock(state->mu);
        for (const auto& [page_id, server_id] : state->shown) ours = ours || server_id == id;
      }
      if (ours)
        shell::bring_main_window_forward(app, app.platform().notifications().take_activation_token(id));
    });
  };
  p.on_window_created = [state](shell::App&, const std::shared_ptr<platform::Window>& window) {
    if (window->label() != shell::kMainWindowLabel) return;
    std::weak_ptr<platform::Window> weak = window;
    window->subscribe([state, weak](const platform::WindowEvent& e) {
      if (e.kind == platform::WindowEventKind::Focused) {
        state->focused = true;
        if (auto w = weak.lock()) (void)w->set_urgent(false);
      } else if (e.kind == platform::WindowEventKind::Unfocused) {
        state->focused = false;
      }
    });
  };
  p.commands["notify"] = [state, is_service_page](shell::App& app, const shell::CommandCall& call,
                                                 shell::CommandReply reply) {
    notify(app, state, is_service_page, call, reply);
  };
  p.commands["request_permission"] = [](shell::App&, const shell::CommandCall&, shell::CommandReply reply) {
    reply(nlohmann::json("granted"));
  };
  p.commands["is_permission_granted"] = [](shell::App&, const shell::CommandCall&, shell::CommandReply reply) {
    reply(nlohmann::json(true));
  };
  p.commands["register_action_types"] = [state](shell::App&, const shell::CommandCall& call,
                                                shell::CommandReply reply) { register_action_types(state, call, reply); };
  p.commands["remove_active"] = [state](shell::App& app, const shell::CommandCall& call, shell::CommandReply reply) {
    remove_active(app, state, call, reply);
  };
  return p;
}

}  // namespace varno::desktop
