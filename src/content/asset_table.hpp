// The boot screen's files as the program carries them: Brotli-compressed bytes
// under "/"-prefixed keys, with the policy hashes worked out when it was built.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varno::content {

enum class HashKind { Script, Style };

// One policy source of the form 'sha256-<base64>', and the directive it belongs to.
struct CspHash {
  HashKind kind = HashKind::Script;
  std::string source;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

class AssetTable {
 public:
  struct Entry {
    std::string key;     // "/index.html"
    std::string brotli;  // compressed bytes
  };

  AssetTable(std::vector<Entry> entries, std::vector<std::string> script_hashes,
             std::map<std::string, std::vector<CspHash>, std::less<>> document_hashes);

  // The decompressed bytes of `key`; nothing when there is no such entry or its
  // data does not decompress cleanly (a damaged entry counts as missing).
  // Decompresses on every call: nothing is cached between requests.
  std::optional<std::string> find(std::string_view key) const;

  // Every key, in key order.
  std::vector<std::string> keys() const;

  // Sources for every HTML document: the hashes of the table's script files.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // Further sources for one document alone (its inline scripts and styles).
  std::span<const CspHash> document_hashes(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> document_hashes_;
};

// The table compiled into the program from arranque/. Built once, shared read-only.
std::shared_ptr<const AssetTable> embedded_assets();

// Decodes a whole Brotli stream; nothing when it is damaged, truncated or has
// bytes after its end.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace varno::content
