/*
 * Covers both ends of a StopTimer's life: running out requests stop, while early destruction
 * requests nothing and returns promptly.
 */
#include "base/stop_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace blv {
namespace {

using namespace std::chrono_literals;

TEST(StopTimerTest, RequestsStopOnceTheTimeHasPassed) {
  std::stop_source source;
  StopTimer timer(source, 20ms);
  // The 10 s bound keeps a timer that never fires from hanging the test, yet leaves room for a
  // slow machine.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!source.stop_requested() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(source.stop_requested());
}

TEST(StopTimerTest, ATimerDestroyedBeforeItsTimeRequestsNothingAndEndsAtOnce) {
  std::stop_source source;
  const auto start = std::chrono::steady_clock::now();
  { StopTimer timer(source, std::chrono::hours(4)); }
  EXPECT_FALSE(source.stop_requested());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace blv
