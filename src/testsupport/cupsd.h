// A cupsd of a test's own (own configuration, socket in a temporary folder, file: queues with the
// Generic PDF Printer description), so that printing runs for real without asking the machine's
// CUPS; and the read-back of a queue's last job.
#pragma once

#include <cups/cups.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace blv::testsupport {

class TestCupsd {
 public:
  // Starts the server (stopped with this object) and points this process's CUPS client at it
  // (CUPS_SERVER, CUPS_SERVERROOT and HOME set, LPDEST and PRINTER unset); null with the reason in
  // why when the server cannot start here.
  static std::unique_ptr<TestCupsd> Start(std::string& why);
  ~TestCupsd();
  TestCupsd(const TestCupsd&) = delete;
  TestCupsd& operator=(const TestCupsd&) = delete;

  // Adds a file: queue with the Generic PDF Printer description and A4 as its default medium,
  // printing into Output(name); made the server's default when asked.
  Result<void> AddQueue(const std::string& name, bool makeDefault);

  // The PDF a queue prints into.
  std::filesystem::path Output(const std::string& queue) const;
  const std::filesystem::path& Dir() const { return dir_; }
  // The socket the server listens on.
  const std::string& Socket() const { return socket_; }

 private:
  TestCupsd() = default;
  bool reachable() const;

  std::filesystem::path dir_;
  std::string socket_;
  std::stop_source stop_;
  std::future<Result<platform::Exit>> done_;
};

// The last job of a queue.
struct EndedJob {
  std::string Title;
  ipp_jstate_t State = IPP_JSTATE_PENDING;
};

// The queue's last job once it has ended (completed, cancelled or aborted), or as it stands after
// 60 s.
EndedJob WaitForLastJob(const std::string& queue);

// Every job of the queue with its title, in the order made, once all have ended (or after 60 s).
std::vector<EndedJob> WaitForJobs(const std::string& queue);

}  // namespace blv::testsupport
