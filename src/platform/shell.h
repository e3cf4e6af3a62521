// The window shell as the program sees it: named events to the page, one way to run work on the
// UI thread, native file dialogs and bringing the window to the front. Three implementations:
// the GTK window (shell_gtk.h), the loopback test host and FakeShell (shell_fake.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace blv::platform {

// One filter of a file dialog: the label shown and its masks separated by ";" ("*.xml;*.pdf").
struct FileFilter {
  std::string Label;
  std::string Pattern;
};

// What a file or folder dialog shows.
struct DialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters;
  // Start folder; empty: the system's choice.
  std::string Folder;
  // Suggested file name of a save dialog.
  std::string Name;
  // Open dialogs: more than one file may be chosen.
  bool Multiple = false;
  // Save and folder dialogs: the user may create folders.
  bool CreateFolders = false;
};

// A page call by its name with the JSON text of its argument array; the JSON text of the result
// ("null" for none) or the error whose message the page receives. Runs on a worker thread.
using CallDispatcher = std::function<Result<std::string>(std::string_view name, std::string_view args)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the named event with one JSON payload to the page; dropped when no page listens.
  // Callable on any thread; never waits for the page.
  virtual void Emit(std::string_view event, std::string_view payload) = 0;

  // Runs fn on the UI thread later; callable on any thread, never waits.
  virtual void Post(std::function<void()> fn) = 0;

  // Native dialogs, modal to the main window, carried out on the UI thread while the calling
  // worker waits. A closed dialog gives an empty result; only a dialog that cannot be shown fails.
  virtual Result<std::vector<std::string>> OpenFiles(const DialogOptions& options) = 0;
  virtual Result<std::string> SaveFile(const DialogOptions& options) = 0;
  virtual Result<std::string> PickFolder(const DialogOptions& options) = 0;

  // Un-minimises, shows and focuses the main window; returns at once.
  virtual void BringToFront() = 0;
};

}  // namespace blv::platform
