/*
 * Runs the contract's cases in memory, without a web view. turn() pumps the fake loop once; a
 * page's fetch becomes a direct call to the platform, whose reply lands in `answers`. The window
 * passed to page_fetch_status is therefore ignored.
 */
#include "backend.hpp"
#include "platform/fake/fake_platform.hpp"

namespace varno::contract {
namespace {

class FakeBackend final : public Backend {
 public:
  platform::Platform& platform() override { return fake_; }
  void turn() override { fake_.loop_.pump(); }
  void open_page(platform::Window& window, const std::string& url) override {
    (void)window.webview().navigate(url);
  }
  std::optional<int> page_fetch_status(platform::Window&, const std::string& url) override {
    // Counted before the fetch, so an earlier answer is not taken for this one.
    const size_t before = fake_.answers.size();
    fake_.fetch("contract", {.url = url});
    if (!turn_until(*this, [&] { return fake_.answers.size() > before; })) return std::nullopt;
    return fake_.answers.back().status;
  }
  bool has_window_manager() const override { return true; }
  void terminate() override { fake_.loop_.terminate(); }

 private:
  platform::fake::FakePlatform fake_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<FakeBackend>(); }

}  // namespace varno::contract
