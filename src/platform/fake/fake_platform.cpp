/*
 * Keeps schemes and windows in memory and plays a web view's requests against the registered
 * handlers. load() takes the scheme from an address and calls fetch(), which runs the handler at
 * once with a responder that settles one time. The outcome is an entry in `answers`, added when
 * the loop runs its task, or a count in `held`.
 */
#include "platform/fake/fake_platform.hpp"

#include <mutex>

namespace varno::platform::fake {

Result<> FakePlatform::register_scheme(const std::string& name, SchemeOptions options,
                                       SchemeHandler handler) {
  if (!windows.empty()) return fail("schemes must be registered before the first window");
  schemes[name] = {options, std::move(handler)};
  return {};
}

Result<std::shared_ptr<Window>> FakePlatform::create_window(const WindowSettings& settings) {
  if (fail_create) return fail("window creation failed");
  auto w = std::make_shared<FakeWindow>(*this, settings);
  // Shared with the caller, so the window outlives the caller's pointer; from here on
  // register_scheme() refuses.
  windows.push_back(w);
  return std::shared_ptr<Window>(w);
}

void FakePlatform::release_all() { released = true; }

namespace {

// Answers land on the loop, as the backend takes them to the main thread.
class FakePending final : public PendingSchemeRequest {
 public:
  explicit FakePending(FakePlatform& p) : platform_(p) {}
  // Runs when the last owner lets go: a request neither answered nor held becomes a 500, so a
  // dropped one still reaches `answers`.
  ~FakePending() override {
    if (answered_ || held_) return;
    SchemeResponse lost;
    lost.status = 500;
    lost.headers = {{"Content-Type", "text/plain"}};
    lost.body = "the request was never answered";
    deliver(std::move(lost));
  }
  void respond(SchemeResponse response) override {
    {
      std::lock_guard lock(mu_);
      if (answered_ || held_) return;
      answered_ = true;
    }
    deliver(std::move(response));
  }
  void hold(size_t per_page_at_most) override {
    std::lock_guard lock(mu_);
    if (answered_ || held_) return;
    held_ = true;
    ++platform_.held;
    platform_.held_at_most = per_page_at_most;
  }

 private:
  void deliver(SchemeResponse r) {
    // The task captures the platform, not this object, which may be gone before the loop runs.
    auto* p = &platform_;
    platform_.loop_.post([p, r = std::move(r)]() mutable { p->answers.push_back(std::move(r)); });
  }
  FakePlatform& platform_;
  std::mutex mu_;
  bool answered_ = false;
  bool held_ = false;
};

}  // namespace

void FakePlatform::fetch(const std::string& name, SchemeRequest request) {
  auto it = schemes.find(name);
  if (it == schemes.end()) return;
  it->second.second(std::move(request), Responder(std::make_shared<FakePending>(*this)));
}

void FakePlatform::load(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || !schemes.contains(url.substr(0, colon))) return;
  fetch(url.substr(0, colon), {.url = url, .method = "GET"});
}

}  // namespace varno::platform::fake
