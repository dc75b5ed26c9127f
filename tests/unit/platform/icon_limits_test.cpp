// What keeps a notification's image small: the header read before decoding
// and the cache that lets the least recently used go.
#include <gtest/gtest.h>

#include <string>

#include "base/image_header.hpp"
#include "base/lru_cache.hpp"

namespace {

using varno::image::Format;

std::string png_header(uint32_t w, uint32_t h) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift & 0xFF));
  return b + std::string("\x08\x06\0\0\0", 5);
}

TEST(ImageHeader, DeclaredSizeOfPngAndJpegOnlyAndNothingCutShort) {
  const std::string jpeg_start("\xFF\xD8", 2);
  const std::string app0("\xFF\xE0\x00\x04\x00\x00", 6);
  const std::string sof2("\xFF\xC2\x00\x0B\x08\x4E\x20\x75\x30\x03\x01", 11);  // 30000 wide, 20000 high
  const std::string dht_only("\xFF\xC4\x00\x04\x00\x00\xFF\xDA", 8);          // a table is no frame
  struct Row {
    std::string bytes;
    bool read;
    Format format;
    uint32_t w, h;
  } rows[] = {
      {png_header(20000, 20000), true, Format::Png, 20000, 20000},
      {png_header(32, 16), true, Format::Png, 32, 16},
      {png_header(0, 16), false, Format::Png, 0, 0},
      {png_header(32, 16).substr(0, 20), false, Format::Png, 0, 0},
      {jpeg_start + app0 + "\xFF" + sof2, true, Format::Jpeg, 30000, 20000},  // a fill byte first
      {jpeg_start + dht_only, false, Format::Jpeg, 0, 0},
      {jpeg_start + sof2.substr(0, 6), false, Format::Jpeg, 0, 0},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30000\" height=\"30000\"/>", false, Format::Png, 0, 0},
      {"GIF89a\x10\x00\x10\x00", false, Format::Png, 0, 0},
      {"", false, Format::Png, 0, 0},
  };
  for (const auto& r : rows) {
    const auto h = varno::image::read_header(r.bytes);
    ASSERT_EQ(h.has_value(), r.read) << testing::PrintToString(r.bytes);
    if (!h) continue;
    EXPECT_EQ(h->format, r.format);
    EXPECT_EQ(h->width, r.w);
    EXPECT_EQ(h->height, r.h);
  }
}

TEST(LruCache, HoldsWithinItsBudgetAndLetsTheLeastRecentlyUsedGo) {
  varno::LruCache<std::string, int> cache(10);
  cache.put("a", 1, 4);
  cache.put("b", 2, 4);
  ASSERT_NE(cache.find("a"), nullptr);  // "a" now the most recent
  cache.put("c", 3, 4);                 // "b" goes
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_EQ(*cache.find("a"), 1);
  EXPECT_EQ(*cache.find("c"), 3);
  EXPECT_EQ(cache.cost(), 8u);
  cache.put("a", 9, 2);  // replaced, at its new cost
  EXPECT_EQ(*cache.find("a"), 9);
  EXPECT_EQ(cache.cost(), 6u);
  cache.put("huge", 0, 11);  // above the whole budget: not held, nothing else lost
  EXPECT_EQ(cache.find("huge"), nullptr);
  EXPECT_EQ(cache.size(), 2u);
  for (int i = 0; i < 300; ++i) cache.put("icon" + std::to_string(i), i, 3);
  EXPECT_LE(cache.cost(), 10u);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(*cache.find("icon299"), 299);
}

}  // namespace
