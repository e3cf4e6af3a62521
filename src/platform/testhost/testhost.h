// Test-only: the page served over loopback HTTP so that it runs in headless Chromium. It speaks
// the same page contract as the window (runtime module, calls by name, named events) and adds
// /_test/ controls with which a test answers dialogs, drops files, makes a second start, emits
// events and reads what the page did. Bound to 127.0.0.1 on a random port; every request must
// carry the per-run token in X-Blv-Token and name that address in its Host header.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/web.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "platform/shell_fake.h"

namespace blv::platform {

struct TestHostOptions {
  WebHandler Pages;
  CallDispatcher Calls;
  std::function<void(std::vector<std::string>)> FilesDropped;
  std::function<void(SecondStart)> SecondStarted;
};

class TestHost : public Shell {
 public:
  TestHost();
  ~TestHost() override;

  // The page side; set before Listen.
  void SetOptions(TestHostOptions options);
  // Binds 127.0.0.1 on a free port and serves on threads of its own; returns the port.
  Result<int> Listen();
  const std::string& Token() const { return token_; }
  // Waits until a test posts /_test/quit.
  void Wait();

  void Emit(std::string_view event, std::string_view payload) override;
  // Runs fn on the host's one UI thread.
  void Post(std::function<void()> fn) override;
  Result<std::vector<std::string>> OpenFiles(const DialogOptions& options) override;
  Result<std::string> SaveFile(const DialogOptions& options) override;
  Result<std::string> PickFolder(const DialogOptions& options) override;
  void BringToFront() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

}  // namespace blv::platform
