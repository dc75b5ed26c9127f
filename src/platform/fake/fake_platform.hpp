// An in-memory platform for unit tests: windows that keep their state in fields,
// monitors that a test scripts, every call recorded by name, and an event loop
// that runs only when the test pumps it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/platform.hpp"
#include "platform/fake/fake_loop.hpp"
#include "platform/fake/fake_menus.hpp"
#include "platform/fake/fake_window.hpp"

namespace varno::platform::fake {

class FakeProxyResolver final : public ProxyResolver {
 public:
  std::optional<std::string> proxy_for(const std::string& url) override {
    asked.push_back(url);
    return proxy;
  }
  std::optional<std::string> proxy;
  std::vector<std::string> asked;
};

class FakeOpener final : public Opener {
 public:
  Result<> open(const std::string& address, const std::optional<std::string>& application) override {
    opened.push_back(application ? *application + " " + address : address);
    if (failing) return fail("no handler for " + address);
    return {};
  }
  Result<> open_location_settings() override {
    opened.push_back("<location settings>");
    return {};
  }
  std::vector<std::string> opened;
  bool failing = false;
};

class FakeNotifications final : public Notifications {
 public:
  Result<uint32_t> show(const DesktopNotification& n) override {
    std::lock_guard lock(mu);
    shown.push_back(n);
    return next_id++;
  }
  Result<> close(uint32_t id) override {
    std::lock_guard lock(mu);
    closed.push_back(id);
    return {};
  }
  void set_action_handler(NotificationActionHandler h) override { handler = std::move(h); }
  void add_action_handler(NotificationActionHandler h) override { more_handlers.push_back(std::move(h)); }
  void add_closed_handler(std::function<void(uint32_t)> h) override { closed_handlers.push_back(std::move(h)); }
  // What the server reports when the user clicks `id`: every handler hears it.
  void click(uint32_t id, const std::string& action = std::string(kDefaultNotificationAction),
             std::optional<std::string> activation_token = std::nullopt) {
    const NotificationActivation a{id, action, std::move(activation_token)};
    if (handler) handler(a);
    for (auto& h : more_handlers) h(a);
  }
  // What the server reports when `id` has gone.
  void server_closed(uint32_t id) {
    for (auto& h : closed_handlers) h(id);
  }
  std::mutex mu;
  std::vector<DesktopNotification> shown;
  std::vector<uint32_t> closed;
  uint32_t next_id = 100;
  NotificationActionHandler handler;
  std::vector<NotificationActionHandler> more_handlers;
  std::vector<std::function<void(uint32_t)>> closed_handlers;
};

// Dialogs that wait for the test: each one shown is kept with its answer.
class FakeDialogs final : public Dialogs {
 public:
  struct Save {
    SaveFileDialog dialog;
    std::function<void(std::optional<std::filesystem::path>)> answer;
  };
  struct Ask {
    QuestionDialog question;
    std::function<void(bool)> answer;
  };
  void save_file(const SaveFileDialog& dialog,
                 std::function<void(std::optional<std::filesystem::path>)> answer) override {
    saves.push_back({dialog, std::move(answer)});
  }
  void ask(const QuestionDialog& question, std::function<void(bool)> answer) override {
    asks.push_back({question, std::move(answer)});
  }
  // Answering one may show the next: kept where a new one never moves them.
  std::deque<Save> saves;
  std::deque<Ask> asks;
};

class FakePlatform final : public Platform {
 public:
  EventLoop& loop() override { return loop_; }
  Result<> register_scheme(const std::string& name, SchemeOptions options,
                           SchemeHandler handler) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void release_all() override;
  ProxyResolver& proxies() override { return proxies_; }
  Opener& opener() override { return opener_; }
  Notifications& notifications() override { return notifications_; }
  Dialogs& dialogs() override { return dialogs_; }
  Menus& menus() override { return menus_; }

  // Serves `request` through the registered scheme `name` as a web view would;
  // the answer (500 when the handler dropped it unanswered) lands in `answers`.
  void fetch(const std::string& name, SchemeRequest request);
  // What a view does for an allowed page: asks the scheme it names, if any.
  void load(const std::string& url);

  FakeLoop loop_;
  FakeProxyResolver proxies_;
  FakeOpener opener_;
  FakeNotifications notifications_;
  FakeMenus menus_{loop_};
  std::vector<Monitor> monitors{{"fake-0", {0, 0}, {1920, 1080}, 1.0, true, {{0, 0}, {1920, 1080}}}};
  std::map<std::string, std::pair<SchemeOptions, SchemeHandler>> schemes;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<SchemeResponse> answers;
  size_t held = 0;
  size_t held_at_most = 0;  // what the last held request was bounded to
  bool released = false;
  bool fail_create = false;
  // Last: what its open dialogs hold answers into the windows, so it goes first.
  FakeDialogs dialogs_;
};

}  // namespace varno::platform::fake
