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

// The one way a failure travels up: `if (!r) return error_of(r);` works in a
// function of any Result type, whatever the failed call returned.
template <class T>
std::unexpected<Error> error_of(const Result<T>& failed) {
  return std::unexpected<Error>(failed.error());
}

}  // namespace varno
