/*
 * Computes where a window fits on the current screens and keeps its last normal place in the
 * settings store. The keeper asks for the screens on a retry timer, applies the computed fit,
 * shows the window and only then listens for changes. Each change restarts a single timer; its
 * expiry reads the window first and then hands the write to the background runner. Closing does
 * both steps directly, without the runner.
 */
#include "placement.h"

#include <algorithm>
#include <thread>

#include "applog/applog.h"

namespace blv::belvaro {

using namespace std::chrono_literals;

namespace {

constexpr int kScreenAttempts = 100;
constexpr auto kScreenWait = 30ms;
constexpr auto kSaveDelay = 1000ms;

// The right and bottom edges are outside: with screens 0..1920 and 1920..3840, x = 1920 belongs to
// the second one.
bool holds(const platform::Rect& r, int64_t x, int64_t y) {
  return r.X <= x && x < r.X + r.Width && r.Y <= y && y < r.Y + r.Height;
}

}  // namespace

Fit fitWindow(const std::optional<settings::WindowState>& saved, const std::vector<platform::Screen>& screens) {
  if (screens.empty()) return {};
  int64_t w = kDefaultWidth, h = kDefaultHeight;
  // Both sides must be large enough, or both are replaced: 1000×200 becomes 1320×920, not
  // 1000×920.
  if (saved && saved->Width >= kSmallestWidth && saved->Height >= kSmallestHeight) {
    w = saved->Width;
    h = saved->Height;
  }
  const platform::Screen* target = nullptr;
  // A size too small to restore still picks the screen, so only a missing width skips the search.
  if (saved && saved->Width >= 1) {
    const int64_t cx = saved->X + saved->Width / 2, cy = saved->Y + saved->Height / 2;
    for (const auto& s : screens) {
      if (holds(s.Work, cx, cy)) {
        target = &s;
        break;
      }
    }
  }
  const bool found = target != nullptr;
  if (!found) {
    auto primary = std::find_if(screens.begin(), screens.end(), [](const platform::Screen& s) { return s.Primary; });
    target = primary != screens.end() ? &*primary : &screens.front();
  }
  const platform::Rect& work = target->Work;
  if (work.Width <= 0 || work.Height <= 0) return {};
  // A saved window whose screen is gone keeps its full size. Only without a saved size does the 95
  // % cap apply: 1280×680 gives 1216×646.
  if (!found && (!saved || saved->Width == 0)) {
    w = std::min(w, work.Width * 95 / 100);
    h = std::min(h, work.Height * 95 / 100);
  }
  w = std::min(w, work.Width);
  h = std::min(h, work.Height);
  Fit f;
  f.Bounds.Width = w;
  f.Bounds.Height = h;
  if (found) {
    // Saved X 1200 with width 1000 on a 1920 wide area: min(1200, 920) = 920. The outer max keeps
    // the left edge visible.
    f.Bounds.X = std::max(std::min(saved->X, work.X + work.Width - w), work.X);
    f.Bounds.Y = std::max(std::min(saved->Y, work.Y + work.Height - h), work.Y);
  } else {
    f.Bounds.X = work.X + (work.Width - w) / 2;
    f.Bounds.Y = work.Y + (work.Height - h) / 2;
  }
  f.Maximised = saved && saved->Maximised;
  return f;
}

WindowKeeper::WindowKeeper(platform::WindowOps& win, std::shared_ptr<settings::Store> store, Background background)
    : win_(win), store_(std::move(store)), background_(std::move(background)) {
  if (!background_) background_ = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

settings::WindowState WindowKeeper::state() {
  std::lock_guard lock(mu_);
  return state_;
}

void WindowKeeper::remember() {
  if (win_.Minimised()) return;
  const bool maximised = win_.Maximised() || win_.Fullscreen();
  const platform::Rect b = maximised ? platform::Rect{} : win_.Bounds();
  const bool positions = win_.Positions();
  std::lock_guard lock(mu_);
  // Set before the early return, so maximising is remembered while the normal bounds stay
  // untouched.
  state_.Maximised = maximised;
  if (maximised || b.Width < kSmallestWidth || b.Height < kSmallestHeight) return;
  if (positions) {
    state_.X = b.X;
    state_.Y = b.Y;
  }
  state_.Width = b.Width;
  state_.Height = b.Height;
}

void WindowKeeper::later() {
  std::lock_guard lock(mu_);
  if (timer_ != 0) win_.Cancel(timer_);
  // After is called with mu_ held and the callback locks mu_ too, so the callback must run later,
  // not from inside After.
  timer_ = win_.After(kSaveDelay, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mu_);
      self->timer_ = 0;
    }
    self->remember();
    self->background_([self] { self->save(); });
  });
}

void WindowKeeper::save() {
  const settings::WindowState copy = state();
  // Width 0 means no normal place was remembered yet, so there is nothing worth storing.
  if (copy.Width == 0) return;
  if (auto cur = store_->Get().Window; cur && *cur == copy) return;
  if (auto r = store_->Update([&](settings::Settings& s) { s.Window = copy; }); !r) {
    applog::Printf("Fenstergröße nicht gespeichert: {}", r.error().Message());
  }
}

void WindowKeeper::place(const std::optional<settings::WindowState>& saved, int attempt) {
  std::vector<platform::Screen> screens;
  if (win_.Bounds().Width > 0) {
    screens = win_.Screens();
    if (screens.empty()) {
      if (auto own = win_.OwnScreen(); own && own->Work.Width > 0) screens.push_back(*own);
    }
  }
  // The UI thread never sleeps: the next attempt is a timer.
  if (screens.empty() && attempt + 1 < kScreenAttempts) {
    // Attempts count from 0, so the hundredth falls through with no screens and the window is
    // centred instead.
    win_.After(kScreenWait, [self = shared_from_this(), saved, attempt] { self->place(saved, attempt + 1); });
    return;
  }
  for (const auto& s : screens) {
    applog::Printf("Bildschirm {}: Arbeitsbereich {}×{} bei {},{}, Skalierung {:.2f}", s.Name, s.Work.Width,
                   s.Work.Height, s.Work.X, s.Work.Y, s.Scale);
  }
  const Fit f = fitWindow(saved, screens);
  applog::Printf("Fenster: {}×{} bei {},{} (maximiert: {})", f.Bounds.Width, f.Bounds.Height, f.Bounds.X, f.Bounds.Y,
                 f.Maximised);
  if (f.Bounds.Width < 1) {
    win_.Centre();
  } else {
    // Where the window's position cannot be set, only its size is restored.
    win_.SetBounds(f.Bounds, win_.Positions());
  }
  win_.Show();
  if (f.Maximised) win_.Maximise();
  remember();
  // Registered last, so changes reported during placement start no save timer.
  win_.OnChange([self = shared_from_this()] { self->later(); });
}

void WindowKeeper::start() {
  const std::optional<settings::WindowState> saved = store_->Get().Window;
  if (saved) {
    std::lock_guard lock(mu_);
    // Preloaded so that a stored position survives where the window cannot report one.
    state_ = *saved;
  }
  win_.Started([self = shared_from_this(), saved] { self->place(saved, 0); });
  // On the closing path, so the last place is written before the program ends.
  win_.OnClose([self = shared_from_this()] {
    self->remember();
    // save locks mu_ itself, so it has to run before the lock below is taken.
    self->save();
    // Saved just now: a pending timer would only find the same state.
    std::lock_guard lock(self->mu_);
    if (self->timer_ != 0) self->win_.Cancel(self->timer_);
    self->timer_ = 0;
  });
}

std::shared_ptr<WindowKeeper> placeWindow(platform::WindowOps& win, std::shared_ptr<settings::Store> store,
                                          WindowKeeper::Background background) {
  // shared_from_this needs an owning shared_ptr, so start cannot move into the constructor.
  auto keeper = std::make_shared<WindowKeeper>(win, std::move(store), std::move(background));
  keeper->start();
  return keeper;
}

}  // namespace blv::belvaro
