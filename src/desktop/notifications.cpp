#include "desktop/notifications.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/api/entropy.hpp"
#include "shell/app.hpp"
#include "shell/forward.hpp"

namespace varno::desktop {
namespace {

// Waiting to be shown: a person reads a few at a time, so in a burst beyond
// this the oldest waiting ones go (one line on standard error says so).
constexpr size_t kMaxPending = 32;
// Shown and not yet reported closed: a server that never reports a closing
// cannot grow the table beyond this; the oldest is forgotten first.
constexpr size_t kMaxShown = 256;
// What a notification bubble shows at most; the rest only costs memory.
constexpr size_t kMaxTitleBytes = 256;
constexpr size_t kMaxBodyBytes = 4096;
// Deliveries at once, on threads of the notifications' own: a slow server or
// a slow image never holds the threads that serve the app scheme.
constexpr unsigned kDeliveryThreads = 2;

struct Pending {
  int32_t page_id = 0;
  std::string window;  // the label of the window whose page asked
  platform::DesktopNotification n;
};

struct Shown {
  int32_t page_id = 0;
  std::string window;
  bool closing = false;  // asked to close once already
};

struct State {
  std::mutex mu;
  std::map<std::string, std::vector<platform::NotificationAction>> action_types;
  std::deque<Pending> pending;
  unsigned delivering = 0;                 // drain tasks running
  bool dropped_said = false;
  bool stopping = false;
  std::map<int32_t, uint32_t> shown;       // the page's id -> the server's
  std::map<uint32_t, Shown> by_server;     // the server's id -> the page's
  std::deque<uint32_t> shown_order;        // oldest first, for the bound
  std::string events_function;             // the page script's event entry
  bool focused = false;                    // the main window (main thread only)
  // Made with the first delivery (the application makes it); last: its
  // threads end first.
  std::unique_ptr<shell::Executor> delivery;
};

// The notifications' own executor, made on first use. Under the state's lock.
shell::Executor& delivery(shell::App& app, State& s) {
  if (!s.delivery) s.delivery = app.make_executor(kDeliveryThreads);
  return *s.delivery;
}

// Fires `event` on the page's Notification object `page_id`, if the page that
// made it is still the one shown. Any thread.
void fire(shell::App& app, const State& state, const std::string& window, int32_t page_id,
          std::string_view event) {
  if (state.events_function.empty()) return;
  // Only fixed names and a number reach the script.
  std::string script = fmt::format("(function(f){{if(typeof f==='function')f({},{});}})(window[{}]);", page_id,
                                   nlohmann::json(std::string(event)).dump(),
                                   nlohmann::json(state.events_function).dump());
  app.run_on_main([&app, window, script = std::move(script)] {
    if (auto w = app.window(window)) w->webview().evaluate_script(script);
  });
}

// Under the state's lock: notes that `server_id` shows the page's `page_id`.
void note_shown(State& s, int32_t page_id, const std::string& window, uint32_t server_id) {
  s.shown[page_id] = server_id;
  s.by_server[server_id] = {page_id, window};
  s.shown_order.push_back(server_id);
  while (s.by_server.size() > kMaxShown && !s.shown_order.empty()) {
    const auto oldest = s.shown_order.front();
    s.shown_order.pop_front();
    if (auto it = s.by_server.find(oldest); it != s.by_server.end()) {
      if (auto p = s.shown.find(it->second.page_id); p != s.shown.end() && p->second == oldest) s.shown.erase(p);
      s.by_server.erase(it);
    }
  }
  // The order keeps ids the server has since closed; it is trimmed with them.
  while (s.shown_order.size() > 2 * kMaxShown) s.shown_order.pop_front();
}

// One delivery thread's work: the waiting notifications, oldest first.
// The state outlives its delivery threads (they are its last member), so they
// hold it by reference: the last owner never lets it go on one of them.
void deliver(shell::App& app, State& state) {
  for (;;) {
    Pending next;
    {
      std::lock_guard lock(state.mu);
      if (state.pending.empty() || state.stopping) {
        --state.delivering;
        return;
      }
      next = std::move(state.pending.front());
      state.pending.pop_front();
    }
    auto shown = app.platform().notifications().show(next.n);
    if (!shown) {
      fire(app, state, next.window, next.page_id, "error");  // otherwise dropped silently
      continue;
    }
    {
      std::lock_guard lock(state.mu);
      note_shown(state, next.page_id, next.window, *shown);
    }
    fire(app, state, next.window, next.page_id, "show");
  }
}

// Queues `p` for delivery: one waiting with the same id is replaced, and
// beyond the bound the oldest waiting one goes.
void enqueue(shell::App& app, const std::shared_ptr<State>& state, Pending p) {
  std::optional<Pending> dropped;
  bool start = false;
  shell::Executor* executor = nullptr;
  {
    std::lock_guard lock(state->mu);
    if (state->stopping) return;
    auto same = std::find_if(state->pending.begin(), state->pending.end(),
                             [&](const Pending& q) { return q.page_id == p.page_id && q.window == p.window; });
    if (same != state->pending.end()) {
      *same = std::move(p);
    } else {
      if (state->pending.size() >= kMaxPending) {
        dropped = std::move(state->pending.front());
        state->pending.pop_front();
        if (!state->dropped_said) {
          state->dropped_said = true;
          std::fprintf(stderr,
                       "%s: too many notifications at once; the oldest waiting ones are not shown\n",
                       app.config().product_name.c_str());
        }
      }
      state->pending.push_back(std::move(p));
    }
    if (state->delivering < kDeliveryThreads) {
      ++state->delivering;
      start = true;
      executor = &delivery(app, *state);
    }
  }
  if (dropped) fire(app, *state, dropped->window, dropped->page_id, "error");
  if (start && !executor->spawn([&app, s = state.get()] { deliver(app, *s); })) {
    std::lock_guard lock(state->mu);
    --state->delivering;
  }
}

// A positive 32-bit number, for a notification the page gave no name.
Result<int32_t> random_id(platform::Entropy& entropy) {
  auto bits = platform::random_u64(entropy);
  if (!bits) return error_of(bits);
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(*bits % kMax + 1);
}

struct NotifyArgs {
  shell::JsonObject options;
  std::string title, body, sound, type, icon;
  std::optional<int32_t> id;      // the options' own
  std::optional<int32_t> page_id;  // the page script's name for its object
};

Result<NotifyArgs> read_notify(const shell::ArgumentReader& args) {
  auto options = args.required<shell::JsonObject>("options");
  if (!options) return error_of(options);
  NotifyArgs out{std::move(*options), {}, {}, {}, {}, {}, {}, {}};
  const auto in_options = args.inside(out.options);
  const std::pair<const char*, std::string*> texts[] = {
      {"title", &out.title}, {"body", &out.body}, {"sound", &out.sound}, {"actionTypeId", &out.type}, {"icon", &out.icon}};
  for (const auto& [member, into] : texts) {
    auto text = in_options.optional<std::string>(member);
    if (!text) return error_of(text);
    *into = text->value_or("");
  }
  auto id = in_options.optional<int32_t>("id");
  if (!id) return error_of(id);
  out.id = *id;
  // Not the page's to get wrong: a malformed one is no name at all.
  if (auto own = args.optional<int32_t>("id")) out.page_id = *own;
  return out;
}

void notify(shell::App& app, const std::shared_ptr<State>& state, const ServiceAddressTest& is_service_page,
            const shell::CommandCall& call, NotifyArgs args, const shell::CommandReply& reply) {
  platform::DesktopNotification n;
  n.summary = text::utf8_prefix(args.title.empty() ? app.config().product_name : args.title, kMaxTitleBytes);
  n.body = text::utf8_prefix(args.body, kMaxBodyBytes);
  if (!args.sound.empty()) n.sound = args.sound;
  // Only the service's own images are fetched: a page cannot make the program
  // fetch addresses of its choosing elsewhere.
  if (!args.icon.empty() && is_service_page && is_service_page(args.icon, app.config().service_host))
    n.icon_url = args.icon;
  int32_t id = 0;
  if (args.id) {
    id = *args.id;
  } else if (args.page_id) {
    id = *args.page_id;
  } else {
    auto made = random_id(app.entropy());
    if (!made) return reply(error_of(made));
    id = *made;
  }
  {
    std::lock_guard lock(state->mu);
    if (auto t = state->action_types.find(args.type); !args.type.empty() && t != state->action_types.end())
      n.actions = t->second;
  }
  reply(nlohmann::json(nullptr));
  // The user's attention, while the window is elsewhere; a focus clears it.
  if (!state->focused) {
    if (auto main = app.window(shell::kMainWindowLabel)) (void)main->set_urgent(true);
  }
  // The server may take its time: never on the main thread.
  enqueue(app, state, {id, call.window_label, std::move(n)});
}

void register_action_types(const std::shared_ptr<State>& state, const shell::JsonArray& types,
                           const shell::CommandReply& reply) {
  std::map<std::string, std::vector<platform::NotificationAction>> found;
  for (const auto& t : types.value) {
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
                   const shell::JsonArray& list, const shell::CommandReply& reply) {
  std::vector<uint32_t> ids;
  std::vector<int32_t> unshown;
  shell::Executor* executor = nullptr;
  {
    std::lock_guard lock(state->mu);
    for (const auto& n : list.value) {
      const auto id = n.is_object() && n.contains("id") ? n["id"] : n;
      if (!id.is_number_integer() || id < INT32_MIN || id > INT32_MAX) continue;
      const auto page_id = id.get<int32_t>();
      // Still waiting: it is never shown. Shown: the server's report of its
      // closing forgets it, and tells the page.
      const auto before = state->pending.size();
      std::erase_if(state->pending,
                    [&](const Pending& p) { return p.page_id == page_id && p.window == call.window_label; });
      if (state->pending.size() != before) unshown.push_back(page_id);
      if (auto it = state->shown.find(page_id); it != state->shown.end()) {
        const auto shown = state->by_server.find(it->second);
        if (shown != state->by_server.end() && !std::exchange(shown->second.closing, true))
          ids.push_back(it->second);
      }
    }
    if (!ids.empty()) executor = &delivery(app, *state);
  }
  reply(nlohmann::json(nullptr));
  for (const auto page_id : unshown) fire(app, *state, call.window_label, page_id, "close");
  if (ids.empty()) return;
  (void)executor->spawn([&app, ids = std::move(ids)] {
    for (const auto id : ids) (void)app.platform().notifications().close(id);
  });
}

}  // namespace

shell::Feature notification_feature(std::string page_script, ServiceAddressTest is_service_page,
                                  std::string events_function) {
  auto state = std::make_shared<State>();
  state->events_function = std::move(events_function);
  shell::Feature p;
  p.name = "notification";
  p.scripts = {{shell::ScriptPlace::Page, std::move(page_script), {}}};
  p.on_event = [state](shell::App& app, const platform::RunEvent& e) {
    if (e.kind != platform::RunEventKind::Ready) return;
    // A click on one of our notifications: the user wants the window. The
    // server tells every program of every click; only ours count.
    app.platform().notifications().set_action_handler([&app, state](const platform::NotificationActivation& a) {
      if (a.action != platform::kDefaultNotificationAction) return;
      std::optional<Shown> ours;
      {
        std::lock_guard lock(state->mu);
        if (auto it = state->by_server.find(a.id); it != state->by_server.end()) ours = it->second;
      }
      if (!ours) return;
      // The window first, so that what the page does on the click is seen;
      // with the server's token, the only leave a Wayland compositor gives.
      shell::bring_main_window_forward(app, a.activation_token.value_or(""));
      fire(app, *state, ours->window, ours->page_id, "click");
    });
    app.platform().notifications().add_closed_handler([&app, state](uint32_t id) {
      std::optional<Shown> ours;
      {
        std::lock_guard lock(state->mu);
        auto it = state->by_server.find(id);
        if (it == state->by_server.end()) return;  // another program's, or forgotten
        ours = it->second;
        if (auto page = state->shown.find(ours->page_id); page != state->shown.end() && page->second == id)
          state->shown.erase(page);
        state->by_server.erase(it);
      }
      fire(app, *state, ours->window, ours->page_id, "close");
    });
  };
  p.on_cleanup = [state](shell::App&) {
    std::lock_guard lock(state->mu);
    state->stopping = true;
    state->pending.clear();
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
  p.commands.push_back(shell::command<NotifyArgs>(
      "notify", read_notify,
      [state, is_service_page](shell::App& app, const shell::CommandCall& call, NotifyArgs args,
                               shell::CommandReply reply) { notify(app, state, is_service_page, call, std::move(args), reply); }));
  p.commands.push_back(shell::command("request_permission", [](shell::App&, const shell::CommandCall&, shell::CommandReply reply) {
    reply(nlohmann::json("granted"));
  }));
  p.commands.push_back(shell::command("is_permission_granted", [](shell::App&, const shell::CommandCall&, shell::CommandReply reply) {
    reply(nlohmann::json(true));
  }));
  p.commands.push_back(shell::command<shell::JsonArray>(
      "register_action_types", [](const shell::ArgumentReader& args) { return args.required<shell::JsonArray>("types"); },
      [state](shell::App&, const shell::CommandCall&, shell::JsonArray types, shell::CommandReply reply) {
        register_action_types(state, types, reply);
      }));
  p.commands.push_back(shell::command<shell::JsonArray>(
      "remove_active",
      [](const shell::ArgumentReader& args) { return args.required<shell::JsonArray>("notifications"); },
      [state](shell::App& app, const shell::CommandCall& call, shell::JsonArray list, shell::CommandReply reply) {
        remove_active(app, state, call, list, reply);
      }));
  // The rest of the feature's permission set: granted to pages, and answered
  // "Command … not found" here, as a desktop without them answers.
  for (const char* name : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                           "get_pending", "list_channels", "permission_state", "register_listener",
                           "remove_listener", "show"})
    p.commands.push_back({name, {}, nullptr});
  return p;
}

}  // namespace varno::desktop
