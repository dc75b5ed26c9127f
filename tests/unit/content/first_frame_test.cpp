// The window's first frame must be the boot screen's own first picture: read
// back from the boot screen's files as the program carries them, so a change
// to the page that the frame does not follow fails here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "content/asset_table.hpp"
#include "content/scheme.hpp"
#include "content/first_frame.hpp"

namespace {

using varno::content::embedded_assets;

std::string asset(const std::string& key) {
  auto data = embedded_assets()->find(key);
  EXPECT_TRUE(data.has_value()) << key;
  return data.value_or("");
}

// The first capture of `pattern` in `text`, or "".
std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

uint32_t rgb(const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex, nullptr, 16)); }

TEST(FirstFrame, IsTheBootScreensBackgroundAndMarkInBothThemes) {
  const auto frame = varno::content::boot_screen_first_frame(*embedded_assets());
  const std::string css = asset("/arranque.css");
  const std::string html = asset("/index.html");

  const std::string light_bg = capture(css, R"(:root\s*\{[^}]*--bg:\s*#([0-9A-Fa-f]{6}))");
  const std::string dark_bg =
      capture(css, R"(prefers-color-scheme:\s*dark\)\s*\{\s*:root\s*\{[^}]*--bg:\s*#([0-9A-Fa-f]{6}))");
  ASSERT_FALSE(light_bg.empty());
  ASSERT_FALSE(dark_bg.empty());
  EXPECT_EQ(frame.light.background, rgb(light_bg));
  EXPECT_EQ(frame.dark.background, rgb(dark_bg));

  const std::string light_mark = capture(html, R"re(<img src="([^"]+)")re");
  const std::string dark_mark = capture(html, R"re(<source srcset="([^"]+)" media="\(prefers-color-scheme: dark\)")re");
  ASSERT_FALSE(light_mark.empty());
  ASSERT_FALSE(dark_mark.empty());
  EXPECT_EQ(frame.light.image_png, asset("/" + light_mark));
  EXPECT_EQ(frame.dark.image_png, asset("/" + dark_mark));
  EXPECT_NE(frame.light.image_png, frame.dark.image_png);

  EXPECT_EQ(std::to_string(static_cast<int>(frame.box.width)), capture(html, R"re(<img [^>]*width="(\d+)")re"));
  EXPECT_EQ(std::to_string(static_cast<int>(frame.box.height)), capture(html, R"re(<img [^>]*height="(\d+)")re"));
  EXPECT_TRUE(std::string(varno::content::kStartUrl).starts_with(frame.while_url_prefix));
}

TEST(FirstFrame, PlacesTheMarkWhereThePageLaysItOut) {
  // The page: a centred column of padding, the mark (a block, so exactly its
  // box), the gap, one line of status text, padding. The mark's box starts one
  // padding below the column's top.
  const std::string css = asset("/arranque.css");
  const std::string main = capture(css, R"(\nmain\s*\{([^}]*)\})");
  const double padding = std::stod(capture(main, R"(padding:\s*([\d.]+)px)"));
  const double gap = std::stod(capture(main, R"(gap:\s*([\d.]+)px)"));
  const double size = std::stod(capture(css, R"(font:\s*([\d.]+)px/)"));
  const double leading = std::stod(capture(css, R"(font:\s*[\d.]+px/([\d.]+))"));
  EXPECT_NE(capture(css, R"(\nimg\s*\{([^}]*display:\s*block[^}]*)\})"), "");

  const auto frame = varno::content::boot_screen_first_frame(*embedded_assets());
  const double column = padding + frame.box.height + gap + size * leading + padding;
  EXPECT_DOUBLE_EQ(frame.box_top, -column / 2 + padding);
}

}  // namespace
