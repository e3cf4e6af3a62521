// The inbox watcher: looks at the folder of the watch settings at a fixed interval (a scan, not
// file-system events, so network folders work too) and hands every supported file whose size
// stayed the same between two passes to the chosen action: open, print, file as PDF, or both;
// optionally moves it into "verarbeitet" or "nicht verarbeitet" afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/batch.h"
#include "app/core.h"
#include "base/error.h"
#include "settings/settings.h"

namespace blv::app {

// One handled file, sent to the page as "ovn:watch".
struct WatchEvent {
  std::string File;  // its new path when it was moved
  std::string PDF;   // the PDF written by an archive action
  std::string Error;
  bool Open = false;  // the window is to open File
  bool Printed = false;
};
// Always all five keys, in the order "file", "pdf", "error", "open", "printed".
void to_json(nlohmann::ordered_json& j, const WatchEvent& e);

// The core's steps the watcher calls (ExpandMail, batchEntryOf, printEntriesTo); tests replace
// single ones. The first two open the file without following a link.
struct WatchHooks {
  // Saves a mail file's documents into the inbox: the saved paths and the mail's error.
  std::function<MailPaths(std::stop_token, const std::string& mail)> Expand;
  // Reads, checks and records a file, writing its automatic PDF when pdf is set.
  std::function<std::pair<std::optional<entry>, BatchItem>(std::stop_token, const std::string& path, bool pdf)> Read;
  // Prints the document under the print title with the printers and copies of the settings.
  std::function<PrintResult(std::stop_token, const entry&, const std::string& title)> Print;
};

class Watcher {
 public:
  // Sizes by full path at the pass that last saw them; kHandled once handled, kLink for a
  // symbolic link (left alone, logged once). One table per task, touched only by the task's
  // thread.
  using Seen = std::map<std::string, int64_t>;
  static constexpr int64_t kHandled = -1;
  static constexpr int64_t kLink = -2;

  // A stopped watcher over core, with the core's steps as hooks; notify (may be empty) receives
  // one event per handled file, on the watcher's thread.
  Watcher(std::shared_ptr<Core> core, std::function<void(const WatchEvent&)> notify);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Stop.
  ~Watcher();

  // Cancels the running task without waiting for it and starts a new one with an empty table
  // when the settings enable watching with a folder.
  void Restart();
  // Cancels every task and waits for each to end (the file in hand is finished first). Never
  // call it from notify.
  void Stop();

  // One pass over the folder: regular files (by lstat; symbolic links are never followed, read or
  // moved) handled in byte order of their names, each once its size was the same at two passes.
  // Records of paths no longer listed are dropped; a failed listing changes nothing.
  // Cancellation is checked before each entry.
  void Scan(std::stop_token stop, const settings::Watch& w, Seen& seen);
  // The task's body: a pass at once, then one at start + k·interval, never overlapping (at most
  // one missed tick is kept), until stop.
  void loop(std::stop_token stop, const settings::Watch& w, std::chrono::milliseconds interval);

  WatchHooks Hooks;
  // The length of one second of the interval setting; tests shorten it.
  std::chrono::milliseconds IntervalUnit{1000};

 private:
  void process(std::stop_token stop, const std::string& path, const settings::Watch& w, Seen& seen);
  void processMail(std::stop_token stop, const std::string& path, const settings::Watch& w, Seen& seen);
  void processFile(std::stop_token stop, const std::string& path, bool move, const settings::Watch& w, Seen& seen);
  void done(const settings::Watch& w, bool move, WatchEvent ev, const std::string& path, Seen& seen);

  struct Task {
    std::jthread Thread;
    std::shared_ptr<std::atomic<bool>> Ended;
  };

  std::shared_ptr<Core> core_;
  std::function<void(const WatchEvent&)> notify_;
  std::mutex mu_;  // guards current_ and tasks_
  std::jthread* current_ = nullptr;  // the running task in tasks_; null when stopped
  std::vector<std::unique_ptr<Task>> tasks_;  // running and cancelled tasks not yet joined
};

}  // namespace blv::app
