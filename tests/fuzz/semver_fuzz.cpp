// Semantic versions: whatever parses prints a canonical text that parses back to
// the same version, and the order is a strict weak order that only equal
// versions tie in. The input is up to three version texts separated by newlines.
#include <compare>
#include <string>
#include <vector>

#include "support.hpp"
#include "base/semver.hpp"

using varno::fuzz::check;
using varno::Version;

namespace {

std::strong_ordering flip(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = varno::fuzz::as_text(data, size);
  std::vector<Version> versions;
  size_t start = 0;
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    auto v = Version::parse(piece);
    if (!v) {
      check(!v.error().text.empty(), "a refused version says why");
      continue;
    }
    const std::string canonical = v->to_string();
    // Leading zeros are refused, so the canonical text is the text itself.
    check(canonical == piece, "a version prints as it was written");
    auto again = Version::parse(canonical);
    check(again && *again == *v, "the canonical text parses to the same version");
    check(again->to_string() == canonical, "printing is stable");
    versions.push_back(std::move(*v));
  }

  for (const auto& a : versions) {
    check((a <=> a) == 0 && a.precedence(a) == 0, "a version equals itself");
    for (const auto& b : versions) {
      const auto ab = a <=> b;
      check(flip(ab) == (b <=> a), "the order is antisymmetric");
      check((ab == 0) == (a == b), "equal in order means equal");
      if (a == b) check(a.to_string() == b.to_string(), "equal versions print the same text");
      // Build metadata only breaks ties of precedence.
      const auto pab = a.precedence(b);
      check(flip(pab) == b.precedence(a), "precedence is antisymmetric");
      if (pab != 0) check(ab == pab, "the order follows precedence where precedence decides");
      for (const auto& c : versions) {
        if (ab <= 0 && (b <=> c) <= 0) check((a <=> c) <= 0, "the order is transitive");
        if (pab <= 0 && b.precedence(c) <= 0) check(a.precedence(c) <= 0, "precedence is transitive");
      }
    }
  }
  return 0;
}
