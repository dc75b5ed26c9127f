/*
 * Checks the zoom ladder, the parsing of the kept level and the file that holds it. The pure
 * functions are tested from tables; the file tests use a real temporary folder and replace the
 * file with garbage, a folder and a FIFO. Reading falls back to 1.0 in those cases, while writing
 * refuses a bad level and leaves the old one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cmath>
#include <fstream>

#include "ui/zoom.hpp"

namespace varno::ui {
namespace {

namespace fs = std::filesystem;

// A level between two rungs goes to the neighbour in the direction asked: 1.24 gives 1.25 or 1.1.
// One very near a rung counts as on it, so 1.004 zooms out to 0.9, not 1.0. Levels outside the
// bounds come back to the nearest bound either way.
TEST(ZoomLevels, StepAlongTheLadderFromAnyLevelWithinTheBounds) {
  const struct {
    double from, in, out;
  } rows[] = {
      {1.0, 1.1, 0.9},   {1.1, 1.25, 1.0},  {0.5, 0.67, 0.5},  {3.0, 3.0, 2.5},
      {1.24, 1.25, 1.1}, {1.004, 1.1, 0.9}, {0.1, 0.5, 0.5},   {9.0, 3.0, 3.0},
  };
  for (const auto& r : rows) {
    EXPECT_DOUBLE_EQ(zoom_in(r.from), r.in) << r.from;
    EXPECT_DOUBLE_EQ(zoom_out(r.from), r.out) << r.from;
  }
}

TEST(ZoomFile, OnlyAWellFormedLevelWithinTheBoundsIsRead) {
  const struct {
    const char* text;
    std::optional<double> want;
  } rows[] = {
      {R"({"zoom":1.25})", 1.25},
      {R"({ "zoom" : 3 })", 3.0},
      {R"({"zoom":0.5})", 0.5},
      {R"({"zoom":0.49})", std::nullopt},
      {R"({"zoom":3.01})", std::nullopt},
      {R"({"zoom":-1})", std::nullopt},
      {R"({"zoom":1e400})", std::nullopt},
      {R"({"zoom":"1.5"})", std::nullopt},
      {R"({"zoom":null})", std::nullopt},
      {R"({"zoom":1.5,"other":1})", std::nullopt},
      {R"({"Zoom":1.5})", std::nullopt},
      {R"([1.5])", std::nullopt},
      {R"(1.5)", std::nullopt},
      {R"({"zoom":1.5)", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_zoom(r.text), r.want) << r.text;
}

struct TempDir {
  // Removes what an earlier run with the same process id may have left, and does not create the
  // folder.
  TempDir() : path(fs::temp_directory_path() / ("varno-zoom-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(ZoomFile, WrittenWholeAndPrivateAndAnythingUnusableReadsAsRealSize) {
  TempDir t;
  const auto file = t.path / "cfg" / std::string(kZoomFilename);
  EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.0) << "missing";

  ASSERT_TRUE(write_zoom_file(file, 1.75));
  EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.75);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Out of bounds is refused, and the kept level stays.
  EXPECT_FALSE(write_zoom_file(file, 7.0));
  // NaN compares false with both bounds, so a check that only asks "too small or too large" would
  // let it through.
  EXPECT_FALSE(write_zoom_file(file, std::nan("")));
  EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.75);

  // The last text is valid JSON with a valid level after 100000 spaces; it is refused for its
  // length alone.
  for (const std::string& garbage : {std::string("no es json"), std::string(R"({"zoom":40})"),
                                     std::string(100000, ' ') + R"({"zoom":2})"}) {
    std::ofstream(file, std::ios::trunc) << garbage;
    EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.0) << garbage.substr(0, 20);
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.0) << "a folder in its place";
  fs::remove(file);
  // Opening a FIFO for reading normally blocks until a writer comes, which would hang here.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_DOUBLE_EQ(read_zoom_file(file), 1.0) << "a FIFO in its place, never waited on";
  EXPECT_TRUE(fs::is_fifo(file));
}

}  // namespace
}  // namespace varno::ui
