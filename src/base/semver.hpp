// Semantic versions (2.0.0) as the updater compares them: precedence as the
// standard orders it, with build metadata breaking the last tie, so that two
// versions are equal only when every part agrees.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace varno {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, split at "."
  std::vector<std::string> build;  // build-metadata identifiers, split at "."

  // The whole text must be a version: no "v" prefix, no white space.
  static Result<Version> parse(std::string_view text);

  // Canonical form: "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+abc.5".
  std::string to_string() const;

  // Standard precedence only (build metadata ignored).
  std::strong_ordering precedence(const Version& other) const;

  // Precedence, then build metadata identifier by identifier.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b);
};

// Announced versions may carry any number of leading "v" characters.
inline std::string_view without_v_prefix(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace varno
