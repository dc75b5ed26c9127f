// Errors are values: every fallible call returns Result<T>, and the error carries
// the fixed text that the caller reports or answers with.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace varno {

struct Error {
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace varno
