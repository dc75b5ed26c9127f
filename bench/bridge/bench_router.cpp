// The host's share of a bridge call: parsing an "ipc" request, the key and the
// table, routing to the feature and building the reply (the engine's hops and
// the page script are what bench/bridge/run adds on top).
#include <benchmark/benchmark.h>

#include "bridge/permissions.hpp"
#include "bridge/router.hpp"

namespace {

constexpr const char* kKey = "Kx8[r&d)2P{a!4=m@z#Q";

varno::bridge::Router make_router() {
  varno::bridge::RouterConfig config;
  config.invoke_key = kKey;
  config.app_origins = {"varno://localhost"};
  config.table = std::move(*varno::bridge::application_table("varno.test"));
  config.features.exists = [](std::string_view f) { return f == "notification"; };
  config.features.run = [](varno::bridge::FeatureCall, varno::bridge::Responder respond) {
    respond(varno::bridge::Answer{true, std::nullopt});
  };
  return varno::bridge::Router(std::move(config));
}

void BM_SchemeCall(benchmark::State& state) {
  auto router = make_router();
  varno::bridge::SchemeRequest req;
  req.method = "POST";
  req.url = "ipc://localhost/plugin%3Anotification%7Cis_permission_granted";
  req.headers = {{"Origin", "https://varno.test"}, {"Content-Type", "application/json"},
                 {"Varno-Callback", "1"}, {"Varno-Error", "2"}, {"Varno-Invoke-Key", kKey}};
  req.body = "{}";
  req.sender = {"principal", "principal"};
  for (auto _ : state) {
    varno::bridge::SchemeReply out;
    router.on_scheme_request(req, [&](varno::bridge::SchemeReply r) { out = std::move(r); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SchemeCall);

varno::bridge::PostedMessage posted_message() {
  varno::bridge::PostedMessage msg;
  msg.text = std::string(R"({"cmd":"plugin:notification|is_permission_granted","callback":1,"error":2,)") +
             R"("payload":{},"options":{},"__varnoClave":")" + kKey + "\"}";
  msg.page_url = "https://varno.test/app/";
  msg.sender = {"principal", "principal"};
  return msg;
}

void BM_PostedCall(benchmark::State& state) {
  auto router = make_router();
  const auto msg = posted_message();
  for (auto _ : state) {
    std::string script;
    router.on_posted_message(msg, [&](std::string s) { script = std::move(s); });
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_PostedCall);

// The same answered through the post's promise, as the program answers it.
void BM_PostedReply(benchmark::State& state) {
  auto router = make_router();
  const auto msg = posted_message();
  for (auto _ : state) {
    std::string json;
    router.on_posted_call(msg, [&](std::string s) { json = std::move(s); }, [](std::string) {});
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_PostedReply);

}  // namespace

BENCHMARK_MAIN();
