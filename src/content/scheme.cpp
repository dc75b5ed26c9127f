/*
 * Turns a request address into a response from the asset table. The address is reduced to a
 * relative path, a short list of candidate keys is tried in order, and an HTML hit is passed
 * through the policy step before the headers are built. Requests run as spawned tasks that share
 * one AppScheme, and both failures and exceptions end as a status 500 answer.
 */
#include "platform/api/entropy.hpp"
#include "content/scheme.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "content/csp.hpp"
#include "content/sniff.hpp"

namespace varno::content {
namespace {

platform::SchemeResponse failure(std::string text) {
  platform::SchemeResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kOrigin)}};
  r.body = std::move(text);
  return r;
}

// Table keys start with "/", while request_path strips one leading slash, so it is put back here.
std::string key_for(std::string_view name) {
  return name.starts_with('/') ? std::string(name) : "/" + std::string(name);
}

}  // namespace

std::string request_path(std::string_view url) {
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the path instead of ending it.
  url = url.substr(0, url.find_first_of("?#"));
  // An address that does not start with the origin leaves an empty path and so ends up as
  // "index.html".
  std::string_view path = url.starts_with(kOrigin) ? url.substr(kOrigin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = text::utf8_lossy(url::percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

Result<platform::SchemeResponse> answer(const AssetTable& assets, const SchemePolicy& policy,
                                        platform::Entropy& entropy, std::string_view url) {
  const std::string path = request_path(url);

  // For "about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html".
  // Because the last one is the start page, an unknown path gets that page, and the failure below
  // needs "/index.html" to be unavailable too.
  const std::array tries{key_for(path), key_for(path + ".html"), key_for(path + "/index.html"),
                         key_for("index.html")};
  const std::string* key = nullptr;
  std::optional<std::string> body;
  for (const auto& k : tries) {
    body = assets.find(k);
    if (body) {
      key = &k;
      break;
    }
  }
  if (!body) return failure(fmt::format("asset not found: {}", path));

  std::optional<std::string> csp_header;
  if (key->ends_with(".html")) {
    *body = text::utf8_lossy(*body);
    if (policy.content_security_policy) {
      std::vector<CspHash> hashes;
      for (const auto& s : assets.script_hashes()) hashes.push_back({HashKind::Script, s});
      for (const auto& h : assets.document_hashes(*key)) hashes.push_back(h);
      auto doc = apply_csp(std::move(*body), *policy.content_security_policy, hashes,
                           {policy.modify_script_src, policy.modify_style_src}, entropy);
      if (!doc) return std::unexpected(doc.error());
      *body = std::move(doc->text);
      csp_header = std::move(doc->header);
    }
  }

  platform::SchemeResponse r;
  r.status = 200;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kOrigin));
  // Typed by the requested path, not by the key that matched, and by the body after its markers
  // were replaced.
  r.headers.emplace_back("Content-Type", std::string(content_type_for(path, *body)));
  if (csp_header) r.headers.emplace_back("Content-Security-Policy", std::move(*csp_header));
  r.body = std::move(*body);
  return r;
}

void serve(std::shared_ptr<const AppScheme> scheme, std::string url, const Spawner& spawn,
           platform::Responder respond, FatalReporter on_fatal) {
  spawn([scheme = std::move(scheme), url = std::move(url), respond = std::move(respond),
         on_fatal = std::move(on_fatal)]() mutable {
    Result<platform::SchemeResponse> r;
    // Only the making of the answer is guarded: `respond` for a finished answer runs outside the
    // try, so an exception from it cannot lead to a second answer here.
    try {
      r = scheme->answer(url);
    } catch (const std::exception& e) {
      // Out of memory and the like: still answer, so the page is not left waiting.
      respond(failure(e.what()));
      return;
    }
    if (!r) {
      respond(failure(r.error().text));
      if (on_fatal) on_fatal(r.error());
      return;
    }
    respond(std::move(*r));
  });
}

platform::SchemeHandler make_scheme_handler(std::shared_ptr<const AppScheme> scheme, Spawner spawn,
                                            FatalReporter on_fatal) {
  return [scheme = std::move(scheme), spawn = std::move(spawn), on_fatal = std::move(on_fatal)](
             platform::SchemeRequest request, platform::Responder respond) {
    // The handler may be called many times, so `scheme` and `on_fatal` are copied for each
    // request, not moved out of the captures.
    serve(scheme, std::move(request.url), spawn, std::move(respond), on_fatal);
  };
}

}  // namespace varno::content
