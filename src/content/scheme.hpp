// The app scheme: serves the embedded boot screen to the web view.
//
// Wiring, on the main thread before the first window: an AppScheme over the
// generated asset table and scheme policy, registered under kSchemeName as a
// secure scheme through make_scheme_handler (its answers made on a worker);
// the main window starts at kStartUrl. The composition root does this.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/entropy.hpp"
#include "content/asset_table.hpp"
#include "platform/api/platform.hpp"
#include "base/result.hpp"

namespace varno::content {

inline constexpr std::string_view kSchemeName = "varno";
inline constexpr std::string_view kOrigin = "varno://localhost";
inline constexpr std::string_view kStartUrl = "varno://localhost/index.html";

struct SchemePolicy {
  // The policy sent with HTML documents; none: no policy header at all.
  std::optional<std::string> content_security_policy;
  bool modify_script_src = true;
  bool modify_style_src = true;
};

// The path a request address asks for: without query and fragment, relative to
// the origin, percent-decoded; "index.html" for the root. What "asset not
// found" names.
std::string request_path(std::string_view url);

// Answers one request address. Every outcome but one is an answer (a missing
// file is a status 500 answer); the error is the entropy source failing while a
// nonce is made, which the caller must treat as fatal.
Result<platform::SchemeResponse> answer(const AssetTable& assets, const SchemePolicy& policy,
                                        platform::Entropy& entropy, std::string_view url);

// What a request needs, bundled so one shared object can outlive every task.
class AppScheme {
 public:
  AppScheme(std::shared_ptr<const AssetTable> assets, SchemePolicy policy, platform::Entropy& entropy)
      : assets_(std::move(assets)), policy_(std::move(policy)), entropy_(entropy) {}

  Result<platform::SchemeResponse> answer(std::string_view url) const {
    return content::answer(*assets_, policy_, entropy_, url);
  }

 private:
  std::shared_ptr<const AssetTable> assets_;
  SchemePolicy policy_;
  platform::Entropy& entropy_;
};

// Runs a task on the worker pool.
using Spawner = std::function<void(std::function<void()>)>;
// Receives the fatal error; it reports it and ends the process.
using FatalReporter = std::function<void(const Error&)>;

// Schedules one request as a task on the workers and answers it there through
// `respond`, exactly once. On a fatal error the request is answered with status
// 500 first, then `on_fatal` runs on the worker.
void serve(std::shared_ptr<const AppScheme> scheme, std::string url, const Spawner& spawn,
           platform::Responder respond, FatalReporter on_fatal);

// The handler to register with the platform: every request goes through serve().
platform::SchemeHandler make_scheme_handler(std::shared_ptr<const AppScheme> scheme, Spawner spawn,
                                            FatalReporter on_fatal);

}  // namespace varno::content
