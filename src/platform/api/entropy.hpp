// The system's source of unpredictable bytes.
#pragma once

#include <cstddef>
#include <span>

#include "base/result.hpp"

namespace varno::platform {

class Entropy {
 public:
  virtual ~Entropy() = default;
  // Any thread.
  virtual Result<> fill(std::span<std::byte> out) = 0;
};

}  // namespace varno::platform
