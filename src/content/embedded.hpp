// What the build step generates from arranque/ and icons/ (see embed/).
#pragma once

#include <span>
#include <string_view>

#include "content/asset_table.hpp"

namespace varno::content::embedded {

struct File {
  std::string_view key;
  std::span<const unsigned char> brotli;
};

struct DocumentHash {
  std::string_view key;  // the HTML document it belongs to
  HashKind kind;
  std::string_view source;
};

std::span<const File> files();
std::span<const std::string_view> script_hashes();
std::span<const DocumentHash> document_hashes();
std::span<const unsigned char> default_icon_rgba();

}  // namespace varno::content::embedded
