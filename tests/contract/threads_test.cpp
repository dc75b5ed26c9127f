// The backend's check of the seam's thread rule, built here with the check on.
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/gtk_threads.hpp"

using namespace varno::platform::gtk;

TEST(MainThreadRule, ACallOffTheMainThreadEndsTheProgramNamingTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  remember_main_thread();
  on_main_thread_only();  // the main thread itself passes
  EXPECT_DEATH(std::thread([] { on_main_thread_only(); }).join(),
               "TestBody.*runs on the main thread only");
}
