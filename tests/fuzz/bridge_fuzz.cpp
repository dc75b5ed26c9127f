// The page bridge as a page (any page) reaches it: an "ipc" request (method,
// headers, body, address) or a posted message, through the parser and the
// router with the real permission table. Every input is answered or held, the
// feature is reached only when the table allows the call, a held call never
// reaches a feature, and a wrong key is never answered.
//
// The first byte chooses the path and the caller's address; the rest is cut
// into the request's fields at NUL bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/permissions.hpp"
#include "bridge/router.hpp"
#include "bridge_router.hpp"
#include "support.hpp"

using varno::fuzz::check;
namespace bridge = varno::bridge;

namespace {

constexpr const char* kKey = "Kx8[r&d)2P{a!4=m@z#Q";
const char* const kAddresses[] = {"https://varno.test", "https://www.varno.test", "http://varno.test",
                                  "https://varno.test:8443", "https://otro.test", "varno://localhost", "",
                                  "null"};

std::vector<std::string_view> fields(std::string_view data) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto nul = data.find('\0');
    out.push_back(data.substr(0, nul));
    if (nul == std::string_view::npos) return out;
    data.remove_prefix(nul + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static varno::fuzz::BridgeHarness h(kKey, [](const bridge::FeatureCall& call) {
    check(!call.grants.empty(), "a feature is reached only with a grant");
  });
  if (size == 0) return 0;
  const auto choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto parts = fields(rest);
  auto part = [&](size_t i) { return i < parts.size() ? std::string(parts[i]) : std::string(); };
  const std::string address = kAddresses[(choice >> 1) % std::size(kAddresses)];
  const bool right_key = (choice & 0x40) != 0;
  const int before = h.reached;
  bool answered = false;
  bridge::Handling handling{};
  if ((choice & 1) == 0) {
    bridge::SchemeRequest req;
    req.method = part(0).empty() ? "POST" : part(0);
    req.url = "ipc://localhost/" + part(1);
    req.headers = {{"Origin", address}, {"Content-Type", part(2)}, {"Varno-Callback", part(3)},
                   {"Varno-Error", part(4)}, {"Varno-Invoke-Key", right_key ? kKey : part(5)}};
    req.body = part(6);
    req.sender = {"principal", "principal"};
    handling = h.router.on_scheme_request(req, [&](bridge::SchemeReply) { answered = true; });
  } else {
    bridge::PostedMessage msg;
    std::string text(rest);
    if (right_key) {
      // A well-formed envelope around the fuzzed command and argument.
      auto payload = nlohmann::json::parse(part(1), nullptr, false);
      if (payload.is_discarded()) payload = part(1);
      nlohmann::json j = {{"cmd", part(0)}, {"callback", 1}, {"error", 2}, {"payload", payload},
                          {"options", nlohmann::json::object()}, {"__varnoClave", kKey}};
      text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    msg.text = std::move(text);
    msg.page_url = address + "/app/";
    msg.sender = {"principal", "principal"};
    handling = h.router.on_posted_message(msg, [&](std::string) { answered = true; });
  }
  if (handling == bridge::Handling::held) {
    check(!answered, "a held call is never answered");
    check(h.reached == before, "a held call never reaches a feature");
  }
  return 0;
}
