/*
 * Checks that a path counts as a store install when a whole folder name between backslashes is
 * WindowsApps in any letter case, and that a missing path does not count.
 */
#include <gtest/gtest.h>

#include "updates/task.hpp"

using namespace varno::updates;

TEST(StoreInstall, RecognisesTheWindowsStoreFolderOnly) {
  struct Case {
    std::optional<std::string_view> path;
    bool store;
  } cases[] = {
      {R"(C:\Program Files\WindowsApps\VARNO_0.2.1\varno.exe)", true},
      {R"(C:\PROGRAM FILES\WINDOWSAPPS\VARNO\varno.exe)", true},
      {R"(c:\x\wInDoWsApPs\varno.exe)", true},
      {R"(C:\Program Files\VARNO\varno.exe)", false},
      {"/opt/WindowsApps/varno", false},  // forward slashes never count
      {R"(C:\WindowsAppsX\varno.exe)", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_store_install(c.path), c.store) << c.path.value_or("<none>");
  }
}
