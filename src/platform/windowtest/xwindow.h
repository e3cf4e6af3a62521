// Test-only: a private X server per test and what a user does to a window: waiting for its title,
// closing it through the window manager's protocol and dropping files on it from another program.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testchild.h"

namespace blv::platform::testing {

class XServer {
 public:
  // Starts Xvfb on a free display with one screen of size ("WxHxDepth"); Display() is empty
  // when it could not start.
  explicit XServer(const std::string& size = "1400x1000x24");
  ~XServer();
  const std::string& Display() const { return display_; }
  std::string Log() { return server_ ? server_->Output() : std::string(); }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// The id of a visible window whose title matches the regular expression, waited for up to limit.
std::optional<unsigned long> WaitForTitle(const std::string& display, const std::string& pattern,
                                          std::chrono::milliseconds limit);
// The window's title now.
std::string TitleOf(const std::string& display, unsigned long window);
// Number of visible windows whose title matches.
int CountWindows(const std::string& display, const std::string& pattern);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
bool CloseWindow(const std::string& display, unsigned long window);
// Answers GTK's print dialog (window) with its file printer: clicks the printer's row and presses
// "Print" by its mnemonic, again until the dialog is gone (the list fills in after the dialog
// shows); false when it is still there after limit.
bool PrintToFile(const std::string& display, unsigned long dialog, std::chrono::milliseconds limit);
// Drags file paths from a window of this process (as another program would) and drops them in
// the middle of window; true once the window said it took them.
bool DropFiles(const std::string& display, unsigned long window, const std::vector<std::string>& paths,
               std::chrono::milliseconds limit);

}  // namespace blv::platform::testing
