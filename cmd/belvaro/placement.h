// The main window opens where the user left it, inside a screen's work area, and every move,
// resize, maximise and un-maximise is written to the settings a second after the last one and
// once more when the window closes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/placement.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace blv::belvaro {

inline constexpr int64_t kDefaultWidth = 1320, kDefaultHeight = 920;
// Smaller saved or remembered sizes are ignored.
inline constexpr int64_t kSmallestWidth = 380, kSmallestHeight = 240;

struct Fit {
  platform::Rect Bounds;
  bool Maximised = false;
};

// Where the window goes for the saved state on these screens: on the screen holding the saved
// centre with the saved size, moved into its work area; else centred on the primary (or first)
// screen, the default size capped to 95 % of the work area when nothing was saved. The zero
// rectangle when there is no usable screen.
Fit fitWindow(const std::optional<settings::WindowState>& saved, const std::vector<platform::Screen>& screens);

class WindowKeeper : public std::enable_shared_from_this<WindowKeeper> {
 public:
  // Runs work off the UI thread.
  using Background = std::function<void(std::function<void()> work)>;

  WindowKeeper(platform::WindowOps& win, std::shared_ptr<settings::Store> store, Background background);

  // Takes the window's normal place and maximised state into the remembered state; nothing while
  // it is minimised, and on Wayland the remembered position stays as it was.
  void remember();
  // (Re)starts the one-second timer whose expiry remembers and then saves off the UI thread.
  void later();
  // Writes the remembered state into the settings when it differs from the stored one; a failure
  // is logged and the next change tries again.
  void save();

  // The remembered state.
  settings::WindowState state();

  // Reads the saved state once, places the window when its loop runs and saves on closing.
  void start();

 private:
  void place(const std::optional<settings::WindowState>& saved, int attempt);

  std::mutex mu_;  // guards state_ and timer_
  platform::WindowOps& win_;
  std::shared_ptr<settings::Store> store_;
  settings::WindowState state_;
  unsigned timer_ = 0;
  Background background_;
};

// Places the hidden main window once its loop runs (waiting up to 100 × 30 ms for the screens),
// shows it, and keeps its place from then on. background runs the timer's saves off the UI
// thread; empty: a thread of their own.
std::shared_ptr<WindowKeeper> placeWindow(platform::WindowOps& win, std::shared_ptr<settings::Store> store,
                                          WindowKeeper::Background background = {});

}  // namespace blv::belvaro
