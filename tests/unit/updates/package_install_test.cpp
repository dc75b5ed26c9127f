/*
 * Checks that a marker file in the executable's own folder identifies an install made by a package
 * manager. Each test gets a fresh temporary folder with a bundle in it and asks before and after
 * placing the marker.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "updates/task.hpp"

using namespace varno::updates;
namespace fs = std::filesystem;

namespace {

class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/varno-package-install-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "bundle");
    std::ofstream(dir_ / "bundle" / "varno") << "";
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  fs::path exe() const { return dir_ / "bundle" / "varno"; }
  fs::path marker() const { return dir_ / "bundle" / kPackageManagerMarker; }
  fs::path dir_;
};

TEST_F(PackageInstall, TheMarkerBesideTheExecutableTurnsTheTaskOff) {
  EXPECT_FALSE(is_package_manager_install(exe()));
  EXPECT_FALSE(is_package_manager_install(std::nullopt));

  // A marker elsewhere (beside the launcher's link, one folder up) is not ours.
  std::ofstream(dir_ / kPackageManagerMarker) << "";
  EXPECT_FALSE(is_package_manager_install(exe()));

  std::ofstream(marker()) << "";
  EXPECT_TRUE(is_package_manager_install(exe()));
}

TEST_F(PackageInstall, AnyEntryOfTheNameCounts) {
  // A check that follows links would report this one as missing, so the entry itself has to be
  // looked at.
  fs::create_symlink("/nonexistent/target", marker());  // dangling
  EXPECT_TRUE(is_package_manager_install(exe()));
  fs::remove(marker());
  fs::create_directory(marker());
  EXPECT_TRUE(is_package_manager_install(exe()));
}

}  // namespace
