// The ThreadSanitizer run with the project's suppressions still reports a race of the project's
// own code that GLib's main loop dispatches: the suppressions name only the libraries' own frames.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testchild.h"

namespace blv::platform::testing {
namespace {

using namespace std::chrono_literals;

TEST(ThreadSanitizer, ARaceInACallbackOfTheGLibMainLoopIsReported) {
#if !defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "not a ThreadSanitizer build";
#endif
  const std::string suppressions = std::string(BLV_SOURCE_DIR) + "/scripts/tsan-suppressions.txt";
  Child probe({GLIB_RACE_PROBE}, {{"TSAN_OPTIONS", "halt_on_error=0:exitcode=66:suppressions=" + suppressions}});
  const auto code = probe.Wait(60s);
  const std::string& report = probe.Output();
  ASSERT_TRUE(code) << report;
  EXPECT_EQ(*code, 66) << report;
  EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << report;
  // Both sides of the race: the callback run by the main loop and the thread.
  EXPECT_NE(report.find("g_main_context_dispatch"), std::string::npos) << report;
  EXPECT_NE(report.find("glib_race_probe.cpp"), std::string::npos) << report;
}

}  // namespace
}  // namespace blv::platform::testing
