// One running window per user: the first start holds an flock on a lock file and listens on a
// Unix socket beside it; a later start hands its arguments and working folder over that socket
// and ends. The holder accepts only peers of its own user (SO_PEERCRED).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace blv::platform {

// What a second start hands to the running one.
struct SecondStart {
  std::vector<std::string> Args;  // its arguments, the program name first
  std::string Cwd;                // its working folder
};

// Largest hand-over message in bytes.
inline constexpr std::size_t kMaxHandOver = 1 << 20;

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts taking second starts: each is acknowledged, then handed to fn on a thread of its own.
  // Starts that arrived before wait in the socket's queue. Call once.
  void Listen(std::function<void(SecondStart)> fn);

 private:
  friend Result<std::unique_ptr<InstanceLock>> ClaimInstance(const std::string&, std::string_view,
                                                             const SecondStart&, std::chrono::milliseconds);
  InstanceLock(int lockFd, int listenFd, std::string socketPath);
  void serve(int conn) const;

  int lockFd_;
  int listenFd_;
  std::string socketPath_;
  std::function<void(SecondStart)> fn_;
  std::thread acceptor_;
};

// Takes the lock "<id>.lock" in dir (made 0700 when missing) and listens on "<id>.sock"; returns
// the holder. When another process holds it, hands me over instead and returns nullptr once that
// process has acknowledged. While the holder is still starting (no socket yet, no answer) it
// retries until wait has passed, then fails with the last error.
Result<std::unique_ptr<InstanceLock>> ClaimInstance(const std::string& dir, std::string_view id,
                                                    const SecondStart& me,
                                                    std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace blv::platform
