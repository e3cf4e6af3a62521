// What keeping the main window's place needs of the window shell: its screens, bounds and
// states, placing and showing it, its change and closing events, and timers on the UI thread.
// The GTK window provides it (GtkShell::Placement); tests use a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace blv::platform {

struct Rect {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;

  friend bool operator==(const Rect&, const Rect&) = default;
};

// One screen: its name, its work area (without panels and task bars), its scale and whether it
// is the primary one.
struct Screen {
  std::string Name;
  Rect Work;
  double Scale = 1;
  bool Primary = false;
};

class WindowOps {
 public:
  virtual ~WindowOps() = default;

  // Runs fn on the UI thread once the window's loop runs.
  virtual void Started(std::function<void()> fn) = 0;
  // Runs fn once on the UI thread after delay; the timer's id, never 0.
  virtual unsigned After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Stops a timer that has not fired yet.
  virtual void Cancel(unsigned id) = 0;

  // Every screen; empty while the display does not report them.
  virtual std::vector<Screen> Screens() = 0;
  // The screen that holds the window, when known.
  virtual std::optional<Screen> OwnScreen() = 0;

  // The window's position (its frame's origin) and its client size: the pair SetBounds sets.
  virtual Rect Bounds() = 0;
  virtual bool Minimised() = 0;
  virtual bool Maximised() = 0;
  virtual bool Fullscreen() = 0;
  // Whether the window's position can be set and read (not on Wayland, where moves are ignored
  // and every window reports 0,0).
  virtual bool Positions() = 0;

  // Sets the size, and the position too when move is true.
  virtual void SetBounds(const Rect& r, bool move) = 0;
  // Centres the window on its screen at its current size.
  virtual void Centre() = 0;
  virtual void Show() = 0;
  virtual void Maximise() = 0;

  // fn on every move, resize, maximise and un-maximise, on the UI thread.
  virtual void OnChange(std::function<void()> fn) = 0;
  // fn on the UI thread when the window is about to close, before it goes away.
  virtual void OnClose(std::function<void()> fn) = 0;
};

}  // namespace blv::platform
