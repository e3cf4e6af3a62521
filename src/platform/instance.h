// One running window per user: the first start holds an flock on a lock file and listens on a
// Unix socket beside it; a later start hands its arguments and working folder over that socket
// and ends. The holder accepts only peers of its own user (SO_PEERCRED).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

// Second starts served at once; later ones wait in the socket's queue.
inline constexpr int kMaxServing = 8;

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Starts taking second starts: each is answered, and handed to fn on a thread of its own once the
  // start has confirmed the answer (a start that gave up meanwhile is dropped), at most
  // kMaxServing at once. Starts that arrived before wait in the socket's queue. A failed accept
  // (too many open files, a peer gone) is retried after a short pause; only closing the lock ends
  // the listening. Call once.
  void Listen(std::function<void(SecondStart)> fn);

 private:
  friend Result<std::unique_ptr<InstanceLock>> ClaimInstance(const std::string&, std::string_view,
                                                             const SecondStart&, std::chrono::milliseconds);
  InstanceLock(int lockFd, int listenFd, std::string socketPath);
  void acceptLoop();
  void serve(int conn) const;

  int lockFd_;
  int listenFd_;
  std::string socketPath_;
  std::function<void(SecondStart)> fn_;
  std::atomic<bool> closing_{false};
  std::thread acceptor_;
  std::mutex mu_;               // guards serving_
  std::condition_variable cv_;  // signalled when serving_ drops or closing_ is set
  int serving_ = 0;             // connections being served
};

// Takes the lock "<id>.lock" in dir (made 0700 when missing) and listens on "<id>.sock"; returns
// the holder. When another process holds it, hands me over instead and returns nullptr once that
// process has answered and I have confirmed; the holder carries out exactly the starts that end
// so. While the holder is still starting or busy (no socket yet, a full queue, no answer) it
// retries until wait has passed, then fails with "das laufende Programm hat den Start nicht
// angenommen: das Fenster hat nicht rechtzeitig geantwortet (beschäftigt)", the last technical
// cause wrapped beneath; no step waits past that.
Result<std::unique_ptr<InstanceLock>> ClaimInstance(const std::string& dir, std::string_view id,
                                                    const SecondStart& me,
                                                    std::chrono::milliseconds wait = std::chrono::seconds(5));

}  // namespace blv::platform
