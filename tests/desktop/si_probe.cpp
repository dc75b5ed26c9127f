// A stand-in for the program around the real single-instance feature: it builds
// an application with only that feature over the in-memory platform, so tests
// can start many copies of it as real processes meeting on the real socket.
//
// Settings come from the environment so that the argument list stays free for
// what a test wants handed over:
//   VARNO_PROBE_ID          application identifier (required)
//   VARNO_PROBE_HANDOFFS    hand-offs to wait for before ending (default 0)
//   VARNO_PROBE_TIMEOUT_MS  longest wait (default 10000)
//   VARNO_PROBE_START_AT    CLOCK_REALTIME nanoseconds to sleep until before starting
//   VARNO_PROBE_NO_EXIT     set: end without the application's exit event
// Output: "ready guarded|unguarded", one JSON line per hand-off, "done".
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/posix/system.hpp"
#include "desktop/single_instance.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/app.hpp"

using namespace varno;

namespace {

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const char* id = std::getenv("VARNO_PROBE_ID");
  if (id == nullptr) {
    std::fprintf(stderr, "VARNO_PROBE_ID is not set\n");
    return 2;
  }
  const long handoffs = env_number("VARNO_PROBE_HANDOFFS", 0);
  const long timeout_ms = env_number("VARNO_PROBE_TIMEOUT_MS", 10000);
  if (const char* at = std::getenv("VARNO_PROBE_START_AT")) {
    const long long ns = std::strtoll(at, nullptr, 10);
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  long got = 0;
  bool announced = false;
  auto feature = desktop::single_instance_feature(
      [&](shell::App&, desktop::Handoff h) {
        // Hand-offs may arrive before the "ready" line is out; they come after it.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return announced; });
        nlohmann::json line = {{"cwd", h.cwd}, {"args", h.args}};
        if (!h.activation_token.empty()) line["token"] = h.activation_token;
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
        ++got;
        cv.notify_all();
      });

  shell::Context ctx;
  ctx.config.identifier = id;
  std::vector<shell::Feature> features{std::move(feature)};
  shell::App app(std::move(ctx), "probe", std::move(features), nullptr, platform::system_entropy(),
                 platform::system_processes(), std::vector<std::string>(argv, argv + argc));
  auto built = app.initialize([]() -> Result<std::unique_ptr<platform::Platform>> {
    return std::unique_ptr<platform::Platform>(std::make_unique<platform::fake::FakePlatform>());
  });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().text.c_str());
    return 2;
  }

  const auto path = desktop::instance_socket_path(id);
  struct stat st {};
  const bool guarded = path && ::lstat(path->c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                       st.st_uid == ::geteuid();
  {
    std::unique_lock lock(mu);
    std::printf("ready %s\n", guarded ? "guarded" : "unguarded");
    std::fflush(stdout);
    announced = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return got >= handoffs; });
  }
  if (std::getenv("VARNO_PROBE_NO_EXIT") == nullptr) {
    for (const auto& p : app.features())
      if (p.on_event) p.on_event(app, {.kind = platform::RunEventKind::Exit, .code = 0});
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
