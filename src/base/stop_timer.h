// A time limit as a stop request: after a duration, a timer of its own requests stop on a
// std::stop_source, unless it is destroyed first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace blv {

class StopTimer {
 public:
  // Requests stop on source after d, from a thread of its own.
  StopTimer(std::stop_source source, std::chrono::steady_clock::duration d);
  // Stops and joins the timer's thread; a request not made yet is never made.
  ~StopTimer();
  StopTimer(const StopTimer&) = delete;
  StopTimer& operator=(const StopTimer&) = delete;

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace blv
