// The app scheme: any request address gets an answer (never the fatal error,
// with an entropy source that works), the file it serves is one of the table's
// own, byte for byte where no policy is written into it, and every answer is
// marked as coming from the app's origin.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "content/csp.hpp"
#include "content/scheme.hpp"
#include "base/text.hpp"
#include "support.hpp"

using varno::fuzz::check;
namespace content = varno::content;

namespace {

const std::string* header(const varno::platform::SchemeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return &v;
  return nullptr;
}

// Every file of the table, decompressed once.
const std::vector<std::pair<std::string, std::string>>& files(const content::AssetTable& assets) {
  static const auto all = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& key : assets.keys()) out.emplace_back(key, assets.find(key).value_or(""));
    return out;
  }();
  return all;
}

// Whether `served` is `document` with each nonce marker replaced by a nonce
// (base64 text, at least one character of it).
bool is_document_with_nonces(std::string_view document, std::string_view served) {
  constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (;;) {
    const size_t script = document.find(content::kScriptNonceMarker);
    const size_t style = document.find(content::kStyleNonceMarker);
    const size_t marker = std::min(script, style);
    const std::string_view piece = document.substr(0, marker);
    if (!served.starts_with(piece)) return false;
    served.remove_prefix(piece.size());
    if (marker == std::string_view::npos) return served.empty();
    const size_t nonce = std::min(served.find_first_not_of(kBase64), served.size());
    if (nonce == 0) return false;
    served.remove_prefix(nonce);
    document.remove_prefix(marker + (marker == script ? content::kScriptNonceMarker : content::kStyleNonceMarker).size());
  }
}

void answer_one(const content::AssetTable& assets, const content::SchemePolicy& policy, std::string_view url) {
  varno::fuzz::CountingEntropy entropy;
  auto r = content::answer(assets, policy, entropy, url);
  check(r.has_value(), "every address is answered");
  const auto* origin = header(*r, "Access-Control-Allow-Origin");
  check(origin && *origin == content::kOrigin, "every answer names the app's origin");
  const std::string path = content::request_path(url);
  check(varno::text::is_valid_utf8(path), "the requested path is text");

  if (r->status == 500) {
    check(r->body == "asset not found: " + path, "a miss names the path");
    check(!header(*r, "Content-Security-Policy"), "a miss carries no policy");
    return;
  }
  check(r->status == 200, "an answer is a file or a miss");
  check(header(*r, "Content-Type") != nullptr, "a file has a type");
  const auto* csp = header(*r, "Content-Security-Policy");
  bool from_table = false;
  for (const auto& [key, body] : files(assets)) {
    if (key.ends_with(".html") && policy.content_security_policy) {
      if (csp != nullptr && is_document_with_nonces(body, r->body)) from_table = true;
    } else if (body == r->body) {
      from_table = true;
    }
  }
  check(from_table, "what is served is one of the table's files");
  check(policy.content_security_policy.has_value() || csp == nullptr, "no policy configured, none sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto assets = content::embedded_assets();
  static const content::SchemePolicy with_policy{
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'", true, true};
  static const content::SchemePolicy without_policy{std::nullopt, true, true};
  const std::string_view url = varno::fuzz::as_text(data, size);
  answer_one(*assets, with_policy, url);
  answer_one(*assets, without_policy, url);
  return 0;
}
