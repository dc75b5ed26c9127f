/*
 * Finds the inline script and style bodies of an HTML text by plain substring search and turns
 * each into a quoted SHA-256 policy source. The search runs on a lower-cased copy while the hashed
 * bytes come from the original text, so offsets must mean the same in both strings. Scripts and
 * styles are gathered in two passes into one list of positions and hashes, which is then put in
 * document order.
 */
#include "content/hashes.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.hpp"

namespace varno::content {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether an opening tag's attribute text names a src attribute.
bool has_src(std::string_view attributes) {
  for (size_t at = attributes.find("src"); at != std::string_view::npos;
       at = attributes.find("src", at + 1)) {
    // Only a whole name counts: "data-src" fails here because "-" precedes the match, and "srcset"
    // fails below because "s" follows it.
    if (at == 0 || !is_space(attributes[at - 1])) continue;
    size_t after = at + 3;
    while (after < attributes.size() && is_space(attributes[after])) ++after;
    if (after == attributes.size() || attributes[after] == '=' || attributes[after] == '>' ||
        attributes[after] == '/') {
      return true;
    }
  }
  return false;
}

void collect(const std::string& html, const std::string& folded, std::string_view tag, HashKind kind,
             bool skip_with_src, std::vector<std::pair<size_t, CspHash>>& out) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag);
  size_t at = 0;
  while ((at = folded.find(open, at)) != std::string::npos) {
    const size_t name_end = at + open.size();
    // The tag name must end here, so "<scripts>" is not taken for a script.
    if (name_end >= folded.size() || !(is_space(folded[name_end]) || folded[name_end] == '>')) {
      at = name_end;
      continue;
    }
    const size_t tag_end = folded.find('>', name_end);
    // An unfinished tag or element ends this pass; hashes already in `out` stay.
    if (tag_end == std::string::npos) return;
    const size_t body_end = folded.find(close, tag_end + 1);
    if (body_end == std::string::npos) return;
    const std::string_view attributes(folded.data() + name_end, tag_end - name_end);
    const std::string_view body(html.data() + tag_end + 1, body_end - tag_end - 1);
    if (!body.empty() && !(skip_with_src && has_src(attributes))) {
      out.emplace_back(at, CspHash{kind, sha256_source(body)});
    }
    at = body_end + close.size();
  }
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  // Selects the fastest implementation once; safe to call from any thread.
  static const int ready = sodium_init();
  (void)ready;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  // The 32 digest bytes become 44 base64 characters; the 45th place holds the NUL that the string
  // built from text.data() stops at.
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                             sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

std::vector<CspHash> inline_hashes(std::string_view html) {
  const std::string text(html);
  const std::string folded = text::ascii_lower(html);
  std::vector<std::pair<size_t, CspHash>> found;
  collect(text, folded, "script", HashKind::Script, true, found);
  collect(text, folded, "style", HashKind::Style, false, found);
  // Scripts were collected first, so a style at offset 10 still stands behind a script at offset
  // 50 until this sort.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CspHash> out;
  for (auto& [pos, h] : found) out.push_back(std::move(h));
  return out;
}

}  // namespace varno::content
