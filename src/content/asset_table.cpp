/*
 * Serves the files built into the program, kept brotli-compressed in a map and unpacked at each
 * find, so every lookup costs a decompression and returns a fresh copy. embedded_assets builds one
 * table on first use and shares it from then on, together with the script and document hashes.
 */
#include "content/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include "content/embedded.hpp"

namespace varno::content {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;

  // Starts at 256 bytes or more, since doubling a size of zero would never make room.
  std::string out;
  // Text compresses about four to one; the buffer grows if that is too little.
  out.resize(std::max<size_t>(256, compressed.size() * 4));
  size_t avail_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  size_t written = 0;
  bool ok = false;
  for (;;) {
    size_t avail_out = out.size() - written;
    // Worked out anew each round, because resize may have moved the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps what is written so far, and the decoder goes on from its saved state.
      out.resize(out.size() * 2);
      continue;
    }
    // Truncated data asks for more input that will never come; trailing bytes
    // after the stream's end mean the entry is not what was stored either.
    ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
    break;
  }
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  // Cuts off the unused rest of the buffer.
  out.resize(written);
  return out;
}

AssetTable::AssetTable(std::vector<Entry> entries, std::vector<std::string> script_hashes,
                       std::map<std::string, std::vector<CspHash>, std::less<>> document_hashes)
    : script_hashes_(std::move(script_hashes)), document_hashes_(std::move(document_hashes)) {
  // Of two entries with the same key the later one wins.
  for (auto& e : entries) entries_.insert_or_assign(std::move(e.key), std::move(e.brotli));
}

// nullopt means either an unknown key or data that did not decompress.
std::optional<std::string> AssetTable::find(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [key, data] : entries_) out.push_back(key);
  return out;
}

// The span points into the table and must not outlive it; an unknown key gives an empty one.
std::span<const CspHash> AssetTable::document_hashes(std::string_view key) const {
  const auto it = document_hashes_.find(key);
  if (it == document_hashes_.end()) return {};
  return it->second;
}

std::shared_ptr<const AssetTable> embedded_assets() {
  // Initialised once, even when several threads make the first call.
  static const std::shared_ptr<const AssetTable> table = [] {
    std::vector<AssetTable::Entry> entries;
    for (const auto& f : embedded::files()) {
      entries.push_back({std::string(f.key),
                         std::string(reinterpret_cast<const char*>(f.brotli.data()), f.brotli.size())});
    }
    std::vector<std::string> scripts(embedded::script_hashes().begin(),
                                     embedded::script_hashes().end());
    std::map<std::string, std::vector<CspHash>, std::less<>> documents;
    for (const auto& d : embedded::document_hashes()) {
      // Creates the list at a document's first hash, then appends to it in the order given.
      documents[std::string(d.key)].push_back({d.kind, std::string(d.source)});
    }
    return std::make_shared<const AssetTable>(std::move(entries), std::move(scripts),
                                              std::move(documents));
  }();
  return table;
}

}  // namespace varno::content
