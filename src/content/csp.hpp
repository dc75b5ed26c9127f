// The policy header of HTML documents served by the app scheme: the configured
// policy, with per-response nonces and the build-time hashes added to it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/api/entropy.hpp"
#include "content/asset_table.hpp"
#include "platform/api/platform.hpp"
#include "base/result.hpp"

namespace varno::content {

// Written into a document where an inline element needs a nonce; every marker is
// replaced by a fresh one in each answer.
inline constexpr std::string_view kScriptNonceMarker = "__VARNO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNonceMarker = "__VARNO_STYLE_NONCE__";

struct CspOptions {
  bool modify_script_src = true;
  bool modify_style_src = true;
};

struct CspDocument {
  std::string text;    // the document with its markers replaced
  std::string header;  // the Content-Security-Policy value
};

// `hashes` are the document's: the table's script hashes followed by its own.
// Fails only when the entropy source fails while a nonce is made.
Result<CspDocument> apply_csp(std::string document, std::string_view policy,
                              std::span<const CspHash> hashes, CspOptions options,
                              platform::Entropy& entropy);

}  // namespace varno::content
