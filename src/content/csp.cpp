/*
 * Builds the Content-Security-Policy header for one HTML document and rewrites the document to
 * match it. apply_csp parses the configured policy into an ordered list of directives, lets extend
 * work on script-src and then style-src, and writes the list back as text. An extend call swaps
 * its kind's markers in the document for fresh random numbers and adds the same numbers, with the
 * hashes of that kind, to the directive. Text and header therefore belong together and must be
 * sent as a pair.
 */
#include "platform/api/entropy.hpp"
#include "content/csp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace varno::content {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Directives keep the order in which they first appear; a repeated one takes
// the sources of its last occurrence. Empty pieces (a trailing ";") and empty
// tokens (two spaces in a row) carry nothing and are dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  size_t start = 0;
  while (start <= policy.size()) {
    // Without a further ";" the end is clamped to the policy's size, which puts start one past it
    // and ends the loop.
    const auto end = std::min(policy.find(';', start), policy.size());
    const std::string_view piece = text::trim(policy.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;

    std::vector<std::string> tokens;
    size_t t = 0;
    while (t <= piece.size()) {
      const auto sp = std::min(piece.find(' ', t), piece.size());
      if (sp > t) tokens.emplace_back(piece.substr(t, sp - t));
      t = sp + 1;
    }
    // The first token names the directive and the rest are its sources: "img-src 'self' data:"
    // gives img-src with two.
    Directive d{tokens.front(), {tokens.begin() + 1, tokens.end()}};
    auto same = std::find_if(out.begin(), out.end(), [&](const Directive& x) { return x.name == d.name; });
    if (same != out.end()) {
      same->sources = std::move(d.sources);
    } else {
      out.push_back(std::move(d));
    }
  }
  return out;
}

// Reads eight random bytes as one integer; the byte order does not matter, since the value is only
// ever used as this number.
Result<uint64_t> make_nonce(platform::Entropy& entropy) {
  std::array<std::byte, 8> bytes{};
  if (auto r = entropy.fill(bytes); !r) {
    return fail(fmt::format("failed to make a policy nonce: {}", r.error().text));
  }
  uint64_t n = 0;
  std::memcpy(&n, bytes.data(), bytes.size());
  return n;
}

// Replaces every marker by a fresh nonce; returns the nonces in document order.
Result<std::vector<uint64_t>> replace_markers(std::string& text, std::string_view marker,
                                              platform::Entropy& entropy) {
  std::vector<uint64_t> nonces;
  size_t at = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    auto nonce = make_nonce(entropy);
    if (!nonce) return std::unexpected(nonce.error());
    const std::string decimal = fmt::format("{}", *nonce);
    text.replace(at, marker.size(), decimal);
    // Continues behind the inserted number, so text already replaced is not searched again.
    at += decimal.size();
    nonces.push_back(*nonce);
  }
  return nonces;
}

Result<> extend(std::vector<Directive>& policy, std::string& text, std::string_view directive,
                std::string_view marker, HashKind kind, std::span<const CspHash> hashes,
                platform::Entropy& entropy) {
  auto nonces = replace_markers(text, marker, entropy);
  if (!nonces) return std::unexpected(nonces.error());

  std::vector<std::string_view> own;
  for (const auto& h : hashes) {
    if (h.kind == kind) own.push_back(h.source);
  }
  // With nothing to add, the directive stays as configured. Creating it here anyway would put
  // 'self' in place of the browser's fallback to default-src.
  if (nonces->empty() && own.empty()) return {};

  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == directive; });
  if (it == policy.end()) {
    policy.push_back({std::string(directive), {}});
    // push_back may move the elements, so the iterator is taken anew.
    it = policy.end() - 1;
  }
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  // With the number 42 drawn for one marker, a configured script-src 'self' becomes script-src
  // 'self' 'nonce-42', followed by the hashes.
  for (const auto n : *nonces) sources.push_back(fmt::format("'nonce-{}'", n));
  for (const auto h : own) sources.emplace_back(h);
  return {};
}

std::string write_policy(const std::vector<Directive>& policy) {
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace

Result<CspDocument> apply_csp(std::string document, std::string_view policy,
                              std::span<const CspHash> hashes, CspOptions options,
                              platform::Entropy& entropy) {
  auto directives = parse_policy(policy);
  if (options.modify_script_src) {
    if (auto r = extend(directives, document, "script-src", kScriptNonceMarker, HashKind::Script,
                        hashes, entropy);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (options.modify_style_src) {
    if (auto r = extend(directives, document, "style-src", kStyleNonceMarker, HashKind::Style,
                        hashes, entropy);
        !r) {
      return std::unexpected(r.error());
    }
  }
  return CspDocument{std::move(document), write_policy(directives)};
}

}  // namespace varno::content
