// Shells without a window: answers of dialogs taken from a queue that a test fills, and FakeShell
// for unit tests, which records what the program asked of its window.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace blv::platform {

// Dialog answers in the order the test gave them, and the options of every dialog shown.
// Thread-safe.
class DialogQueue {
 public:
  // One recorded dialog: its kind ("open", "save", "folder") and options.
  struct Shown {
    std::string Kind;
    DialogOptions Options;
  };

  // Queues the next answer: the chosen paths; an empty list is a closed dialog.
  void Push(std::vector<std::string> paths);
  // Takes the next answer for a dialog of kind; fails when the test queued none.
  Result<std::vector<std::string>> Take(std::string_view kind, const DialogOptions& options);
  std::vector<Shown> History() const;

 private:
  mutable std::mutex mu_;  // guards answers_ and shown_
  std::deque<std::vector<std::string>> answers_;
  std::vector<Shown> shown_;
};

// Dialogs of a window-less shell answered from a DialogQueue.
Result<std::vector<std::string>> OpenFromQueue(DialogQueue& q, const DialogOptions& options);
Result<std::string> SaveFromQueue(DialogQueue& q, const DialogOptions& options);
Result<std::string> FolderFromQueue(DialogQueue& q, const DialogOptions& options);

class FakeShell : public Shell {
 public:
  struct Event {
    std::string Name;
    std::string Payload;
  };

  void Emit(std::string_view event, std::string_view payload) override;
  // Runs fn at once on the calling thread.
  void Post(std::function<void()> fn) override;
  Result<std::vector<std::string>> OpenFiles(const DialogOptions& options) override;
  Result<std::string> SaveFile(const DialogOptions& options) override;
  Result<std::string> PickFolder(const DialogOptions& options) override;
  void BringToFront() override;

  DialogQueue& Dialogs() { return dialogs_; }
  std::vector<Event> Events() const;
  int FrontRequests() const;

 private:
  DialogQueue dialogs_;
  mutable std::mutex mu_;  // guards events_ and fronts_
  std::vector<Event> events_;
  int fronts_ = 0;
};

}  // namespace blv::platform
