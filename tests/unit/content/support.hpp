// Shared pieces of the content tests: entropy sources that a test controls and
// tables made on the spot.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/api/entropy.hpp"
#include "content/asset_table.hpp"
#include "platform/api/platform.hpp"

namespace varno::content::testing {

// Hands out 1, 2, 3, ... as 64-bit numbers, and counts the calls.
class CountingEntropy final : public platform::Entropy {
 public:
  Result<> fill(std::span<std::byte> out) override {
    ++calls;
    uint64_t v = ++next;
    std::memset(out.data(), 0, out.size());
    std::memcpy(out.data(), &v, std::min(out.size(), sizeof v));
    return {};
  }
  uint64_t next = 0;
  int calls = 0;
};

class FailingEntropy final : public platform::Entropy {
 public:
  Result<> fill(std::span<std::byte>) override { return fail("getentropy: no entropy"); }
};

inline std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A table of plain files, compressed as the build step does.
inline AssetTable make_table(const std::map<std::string, std::string>& files,
                             std::vector<std::string> script_hashes = {},
                             std::map<std::string, std::vector<CspHash>, std::less<>> documents = {}) {
  std::vector<AssetTable::Entry> entries;
  for (const auto& [key, data] : files) entries.push_back({key, brotli(data)});
  return AssetTable(std::move(entries), std::move(script_hashes), std::move(documents));
}

}  // namespace varno::content::testing
