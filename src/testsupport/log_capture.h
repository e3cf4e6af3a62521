// Test-only: a logger output that keeps what the process-wide logger writes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "applog/applog.h"

namespace blv::testsupport {

class LogCapture : public applog::Output {
 public:
  Result<std::size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    text_.append(bytes);
    return bytes.size();
  }
  // What was written so far.
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace blv::testsupport
