// What the fuzz targets share: a deterministic entropy source, a private
// scratch directory, and the one way a target reports a broken property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "known_faults.hpp"
#include "platform/api/platform.hpp"
#include "platform/posix/system.hpp"

namespace varno::fuzz {

// A broken property: prints what broke and aborts, which the engine records as
// a crash with the input that caused it.
[[noreturn]] void broken(std::string_view what);

inline void check(bool ok, std::string_view what) {
  if (!ok) broken(what);
}

// Counts up from a seed: the same input always gets the same bytes.
class CountingEntropy final : public platform::Entropy {
 public:
  Result<> fill(std::span<std::byte> out) override;

 private:
  uint8_t next_ = 0;
};

// A directory of this process's own under the temporary directory, made once
// and removed at exit.
const std::filesystem::path& scratch_directory();

// Removes a tree by directory descriptors, however deep it goes; false when
// something stayed.
bool remove_tree_at(const std::filesystem::path& path);

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace varno::fuzz
