// The contract's cases against the real GTK + WebKitGTK backend, run under Xvfb.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "backend.hpp"
#include "platform/linux/compat/dmabuf.hpp"
#include "platform/linux/gtk_platform.hpp"

namespace varno::contract {
namespace {

namespace fs = std::filesystem;

class GtkBackend final : public Backend {
 public:
  GtkBackend() : dir_(fs::temp_directory_path() / ("varno-contract-" + std::to_string(::getpid()))) {
    platform::gtk::compat::prefer_shared_memory_renderer_without_gpu();
    platform::PlatformOptions options;
    options.program_name = "varno-contract";
    options.application_name = "VARNO";
    options.application_id = "app.varno.contract";
    options.data_directory = dir_ / "data";
    options.cache_directory = dir_ / "cache";
    platform_ = std::make_unique<platform::gtk::GtkPlatform>(options);
  }
  ~GtkBackend() override {
    platform_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  platform::Platform& platform() override { return *platform_; }
  // Waits for the loop's next event; a tick wakes it in any case, so that the
  // caller's limit is seen when nothing comes.
  void turn() override {
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  void open_page(platform::Window& window, const std::string& url) override {
    (void)window.webview().navigate(url);
  }
  std::optional<int> page_fetch_status(platform::Window& window, const std::string& url) override {
    auto& got = posted;
    auto ask = [&](const std::string& script) {
      got.reset();
      window.webview().evaluate_script(script);
      turn_until(*this, [&] { return got.has_value(); }, std::chrono::milliseconds(500));
    };
    // First the page must be there, on the scheme's origin; until then a
    // script runs in whatever document the view still shows.
    for (int attempt = 0; attempt < 20; ++attempt) {
      ask("webkit.messageHandlers.contract.postMessage(document.readyState + ' ' + location.protocol)");
      if (got == "complete contract:") break;
    }
    ask("fetch('" + url +
        "').then(r => webkit.messageHandlers.contract.postMessage(String(r.status)),"
        " () => webkit.messageHandlers.contract.postMessage('failed'))");
    if (!got) return std::nullopt;
    if (*got == "failed") return kLoadFailed;
    return std::stoi(*got);
  }
  bool has_window_manager() const override { return std::getenv("VARNO_CONTRACT_WM") != nullptr; }
  void terminate() override { ::kill(::getpid(), SIGTERM); }

 private:
  fs::path dir_;
  std::unique_ptr<platform::gtk::GtkPlatform> platform_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  auto b = std::make_unique<GtkBackend>();
  if (static_cast<platform::gtk::GtkPlatform&>(b->platform()).failed()) return nullptr;
  return b;
}

}  // namespace varno::contract
