#include "base/stop_timer.h"

namespace blv {

StopTimer::StopTimer(std::stop_source source, std::chrono::steady_clock::duration d)
    : thread_([this, source, until = std::chrono::steady_clock::now() + d](std::stop_token own) mutable {
        std::unique_lock lock(mu_);
        // Returns early only when the timer itself is stopped.
        if (!cv_.wait_until(lock, own, until, [] { return false; })) {
          if (!own.stop_requested()) source.request_stop();
        }
      }) {}

StopTimer::~StopTimer() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace blv
