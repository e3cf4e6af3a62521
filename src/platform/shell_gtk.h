// The program's window: a GTK 3 window holding a WebKit web view. The page and every document
// address come from a WebHandler through the "blv" scheme; page calls arrive through the "blv"
// message handler and run on worker threads; events go to the page as function calls with their
// name and JSON text as arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/web.h"
#include "platform/placement.h"
#include "platform/shell.h"

namespace blv::platform {

struct Rgba {
  uint8_t R = 233, G = 235, B = 239, A = 255;
};

struct WindowOptions {
  std::string Title = "Belvaro";  // also the title while the page has none
  int Width = 1320, Height = 920;
  int MinWidth = 760, MinHeight = 480;
  // The page's start address.
  std::string Start = "blv://app/";
  // The window icon (PNG or SVG bytes), drawn at 256 × 256; empty: none.
  std::string Icon;
  // Web data and cache go below this folder (made 0700); empty: WebKit's own place.
  std::string DataDir;
  // "dark", "light", anything else follows the desktop's colour scheme.
  std::string Theme;
  Rgba Background;
  // Shows the window when the loop starts.
  bool Show = true;

  // Answers every blv: request except the runtime module; runs on worker threads.
  WebHandler Pages;
  // Answers page calls; runs on worker threads.
  CallDispatcher Calls;
  // Paths of files dragged in from outside the program and dropped anywhere on the window.
  std::function<void(std::vector<std::string>)> FilesDropped;
  // Warnings and errors of GLib, GTK and WebKit, and the window's own notes, one line each.
  std::function<void(std::string)> Log;
};

class GtkShell : public Shell {
 public:
  // Opens the display (fails without one) and builds the window, hidden.
  static Result<std::unique_ptr<GtkShell>> Create(WindowOptions options);
  ~GtkShell() override;

  // Runs the loop until the window is closed.
  Result<void> Run();

  void Emit(std::string_view event, std::string_view payload) override;
  void Post(std::function<void()> fn) override;
  Result<std::vector<std::string>> OpenFiles(const DialogOptions& options) override;
  Result<std::string> SaveFile(const DialogOptions& options) override;
  Result<std::string> PickFolder(const DialogOptions& options) override;
  void BringToFront() override;

  // Applies a theme setting ("dark", "light", else the desktop's) on the UI thread.
  void SetTheme(std::string theme);

  // The window's screens, bounds, states and events for keeping its place; use on the UI thread.
  WindowOps& Placement();

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<WindowOps> placement_;
};

// Adds path to the user's recently used files; call on the UI thread of a started GTK.
void AddRecentFile(const std::string& path);

// Shows the file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus), else opens its folder with xdg-open. Never goes through a shell.
Result<void> RevealFile(const std::string& path);

}  // namespace blv::platform
