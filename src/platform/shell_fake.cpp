/*
 * Answers dialogs from a queue and records what the program asked of its window. Each kind of
 * dialog ends in DialogQueue::Take, which never waits, so a test must push its answers before the
 * dialog is requested. FakeShell guards its events and front requests with a mutex of its own,
 * separate from the queue's.
 */
#include "platform/shell_fake.h"

#include <utility>

namespace blv::platform {

void DialogQueue::Push(std::vector<std::string> paths) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(paths));
}

Result<std::vector<std::string>> DialogQueue::Take(std::string_view kind, const DialogOptions& options) {
  std::lock_guard lock(mu_);
  // Recorded before the queue is checked, so a dialog that fails for want of an answer still
  // appears in the history.
  shown_.push_back({std::string(kind), options});
  if (answers_.empty()) return Fail(Error("no dialog answer queued"));
  auto next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

std::vector<DialogQueue::Shown> DialogQueue::History() const {
  std::lock_guard lock(mu_);
  return shown_;
}

Result<std::vector<std::string>> OpenFromQueue(DialogQueue& q, const DialogOptions& options) {
  auto paths = q.Take("open", options);
  // A single-choice dialog keeps only the first of several queued paths; an empty list stays
  // empty.
  if (paths && !options.Multiple && paths->size() > 1) paths->resize(1);
  return paths;
}

namespace {
Result<std::string> single(DialogQueue& q, std::string_view kind, const DialogOptions& options) {
  auto paths = q.Take(kind, options);
  if (!paths) return Fail(paths.error());
  // A closed dialog succeeds with an empty string, unlike a missing answer, which is an error.
  return paths->empty() ? std::string() : paths->front();
}
}  // namespace

Result<std::string> SaveFromQueue(DialogQueue& q, const DialogOptions& options) { return single(q, "save", options); }
Result<std::string> FolderFromQueue(DialogQueue& q, const DialogOptions& options) {
  return single(q, "folder", options);
}

void FakeShell::Emit(std::string_view event, std::string_view payload) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(event), std::string(payload)});
}

// Runs without holding mu_, so fn may itself call Emit or BringToFront without deadlock.
void FakeShell::Post(std::function<void()> fn) { fn(); }

Result<std::vector<std::string>> FakeShell::OpenFiles(const DialogOptions& options) {
  return OpenFromQueue(dialogs_, options);
}
Result<std::string> FakeShell::SaveFile(const DialogOptions& options) { return SaveFromQueue(dialogs_, options); }
Result<std::string> FakeShell::PickFolder(const DialogOptions& options) { return FolderFromQueue(dialogs_, options); }

void FakeShell::BringToFront() {
  std::lock_guard lock(mu_);
  ++fronts_;
}

std::vector<FakeShell::Event> FakeShell::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

int FakeShell::FrontRequests() const {
  std::lock_guard lock(mu_);
  return fronts_;
}

}  // namespace blv::platform
