/*
 * Checks the window fit as a table of cases and the keeper against a fake window whose clock moves
 * only when a test advances it. Saves run on the calling thread, so once the clock has moved past
 * a timer the settings file can be inspected without waiting. The fake stores the keeper's
 * callbacks, and a test fires them to play program start, user changes and closing. Writes are
 * detected by the file's inode, contents by opening the settings again.
 */
#include "placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "applog/applog.h"
#include "testsupport/temp_dir.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using platform::Rect;
using platform::Screen;
using settings::WindowState;

// The scale is fixed at 1; fitWindow does not read it.
Screen screen(std::string name, Rect work, bool primary = false) { return {std::move(name), work, 1, primary}; }

// One row of the table: the saved state and screens that go in, the bounds and flag that must come
// out. The flag defaults to false, so only maximised rows name it.
struct FitCase {
  std::string what;
  std::optional<WindowState> saved;
  std::vector<Screen> screens;
  Rect want;
  bool maximised = false;
};

// GoogleTest finds this by argument lookup and shows the description instead of the raw bytes of
// the struct.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.what; }

class FitWindow : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWindow, PlacesInsideAWorkArea) {
  const FitCase& c = GetParam();
  Fit f = fitWindow(c.saved, c.screens);
  EXPECT_EQ(f.Bounds, c.want) << c.what << ": " << f.Bounds.X << "," << f.Bounds.Y << " " << f.Bounds.Width << "×"
                              << f.Bounds.Height;
  EXPECT_EQ(f.Maximised, c.maximised) << c.what;
}

const Rect kFullHD{0, 0, 1920, 1040};
// Starts exactly where kFullHD ends, which lets a case put the centre on the shared edge.
const Rect kRight{1920, 0, 1920, 1040};

// Worked rows: the lost 1000×700 window goes to the primary screen at 1920 + (1280 - 1000) / 2 =
// 2060 and (1000 - 700) / 2 = 150. The shared edge row has its centre at 1420 + 500 = 1920, so the
// right screen holds it and X is raised to 1920. For saved width 200, the centre 100,350 is on the
// screen, so 1320×920 is cut to the whole 1280×680 and not to 95 %.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitWindow,
    ::testing::Values(
        FitCase{"nothing saved: 95 % centred", std::nullopt, {screen("a", {0, 0, 1280, 680})}, {32, 17, 1216, 646}},
        FitCase{"saved place kept", WindowState{100, 100, 1000, 700}, {screen("a", kFullHD)}, {100, 100, 1000, 700}},
        FitCase{"moved back from the right edge", WindowState{1200, 100, 1000, 700}, {screen("a", kFullHD)},
                {920, 100, 1000, 700}},
        FitCase{"centre on no screen: centred on the primary one",
                WindowState{5000, 5000, 1000, 700},
                {screen("a", kFullHD), screen("b", {1920, 0, 1280, 1000}, true)},
                {2060, 150, 1000, 700}},
        FitCase{"saved width 200: default size fitted, not capped", WindowState{0, 0, 200, 700},
                {screen("a", {0, 0, 1280, 680})}, {0, 0, 1280, 680}},
        FitCase{"saved width 0: default size capped", WindowState{0, 0, 0, 0}, {screen("a", {0, 0, 1280, 680})},
                {32, 17, 1216, 646}},
        FitCase{"saved height below 240: default size", WindowState{0, 0, 1000, 200}, {screen("a", kFullHD)},
                {0, 0, 1320, 920}},
        FitCase{"maximised: normal bounds and the flag", WindowState{100, 100, 1000, 700, true},
                {screen("a", kFullHD)}, {100, 100, 1000, 700}, true},
        FitCase{"centre on the second screen", WindowState{2000, 100, 1000, 700},
                {screen("a", kFullHD, true), screen("b", kRight)}, {2000, 100, 1000, 700}},
        FitCase{"centre on the shared edge belongs to the right screen", WindowState{1420, 100, 1000, 700},
                {screen("a", kFullHD, true), screen("b", kRight)}, {1920, 100, 1000, 700}},
        FitCase{"negative X on a screen to the left", WindowState{-1500, 100, 1000, 700},
                {screen("main", kFullHD, true), screen("left", {-1920, 0, 1920, 1080})}, {-1500, 100, 1000, 700}},
        FitCase{"primary not first, nothing saved", std::nullopt,
                {screen("a", {0, 0, 1000, 800}), screen("b", {1000, 0, 1920, 1040}, true)}, {1300, 60, 1320, 920}},
        FitCase{"larger than the work area: left and top edges win", WindowState{-10, -10, 3000, 2000},
                {screen("a", kFullHD)}, {0, 0, 1920, 1040}},
        FitCase{"zero work area", std::nullopt, {screen("a", {0, 0, 0, 0})}, {}},
        FitCase{"no screens", WindowState{100, 100, 1000, 700, true}, {}, {}}));

// A window and its UI-thread timers on a clock that only the test moves.
class FakeWindow : public platform::WindowOps {
 public:
  std::vector<Screen> screens;
  std::optional<Screen> own;
  Rect bounds{0, 0, 1320, 920};
  bool minimised = false, maximised = false, fullscreen = false, positions = true;
  // Empty until the keeper registers them; change is set only at the end of placement, so calling
  // it earlier throws.
  std::function<void()> started, change, close;
  // The last SetBounds call with its move flag; empty means the keeper never set any bounds.
  std::optional<std::pair<Rect, bool>> set;
  bool shown = false, centred = false, maximise = false;
  // Counts calls of Screens, which shows how many placement attempts were made.
  int screenAsks = 0;

  void Started(std::function<void()> fn) override { started = std::move(fn); }
  unsigned After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The due time is absolute on the fake clock. Ids start at 1, because the keeper uses 0 for
    // "no timer".
    timers_.push_back({next_, now_ + delay.count(), std::move(fn)});
    return next_++;
  }
  void Cancel(unsigned id) override {
    // An id that has already fired matches nothing and is ignored.
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
  }
  std::vector<Screen> Screens() override {
    ++screenAsks;
    return screens;
  }
  std::optional<Screen> OwnScreen() override { return own; }
  Rect Bounds() override { return bounds; }
  bool Minimised() override { return minimised; }
  bool Maximised() override { return maximised; }
  bool Fullscreen() override { return fullscreen; }
  bool Positions() override { return positions; }
  void SetBounds(const Rect& r, bool move) override {
    set = {r, move};
    bounds.Width = r.Width;
    bounds.Height = r.Height;
    // Without move the old position stays, as on a desktop where windows cannot place themselves.
    if (move) bounds.X = r.X, bounds.Y = r.Y;
  }
  void Centre() override { centred = true; }
  void Show() override { shown = true; }
  void Maximise() override { maximise = true; }
  void OnChange(std::function<void()> fn) override { change = std::move(fn); }
  void OnClose(std::function<void()> fn) override { close = std::move(fn); }

  // Moves the clock on by ms, firing the timers that fall due in order.
  void advance(int64_t ms) {
    const int64_t until = now_ + ms;
    for (;;) {
      auto due = std::min_element(timers_.begin(), timers_.end(),
                                  [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (due == timers_.end() || due->due > until) break;
      // Taken out of the list before it runs, since the callback may add or cancel timers and so
      // invalidate the iterator.
      Timer t = std::move(*due);
      timers_.erase(due);
      // The clock stands at the due time during the callback, so a timer started there counts from
      // that moment. A chain of 30 ms retries therefore runs through in one long advance.
      now_ = t.due;
      t.fn();
    }
    now_ = until;
  }
  // The user moves or resizes the window.
  void user(Rect r) {
    bounds = r;
    change();
  }

 private:
  struct Timer {
    unsigned id;
    int64_t due;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;
  int64_t now_ = 0;
  unsigned next_ = 1;
};

// Collects the log text in memory; the mutex lets a write and a read come from different threads.
class Lines : public applog::Output {
 public:
  Result<std::size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    text += bytes;
    return bytes.size();
  }
  std::string get() {
    std::lock_guard lock(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::SetOutput(log_);
    win_.screens = {screen("DELL U2415", {0, 0, 1920, 1040}, true)};
  }
  void TearDown() override { applog::SetOutput(nullptr); }

  std::shared_ptr<settings::Store> open() { return settings::Store::Open(path_).first; }
  // Places the window as the program start does; saves run at once on the calling thread.
  std::shared_ptr<WindowKeeper> place(std::shared_ptr<settings::Store> store) {
    auto k = placeWindow(win_, std::move(store), [](std::function<void()> work) { work(); });
    // Runs the first placement attempt right here, so with screens present the window is already
    // shown when this returns.
    win_.started();
    return k;
  }
  // The settings file's identity: every save puts a new file in place.
  ino_t file() {
    struct stat st {};
    // 0 stands for a file that does not exist.
    return ::stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Reads through a newly opened store, not through the one the keeper holds.
  std::optional<WindowState> stored() { return open()->Get().Window; }

  testsupport::TempDir dir_{"blv-placement"};
  // Built from dir_, so it must stay declared after it.
  std::string path_ = dir_ / "settings.json";
  FakeWindow win_;
  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
};

TEST_F(Keeper, PlacesBeforeShowingAndLogsScreensAndPlace) {
  auto k = place(open());
  ASSERT_TRUE(win_.set);
  // Centred on 1920×1040: (1920 - 1320) / 2 = 300 and (1040 - 920) / 2 = 60.
  EXPECT_EQ(win_.set->first, (Rect{300, 60, 1320, 920}));
  EXPECT_TRUE(win_.set->second);
  EXPECT_TRUE(win_.shown);
  EXPECT_FALSE(win_.maximise);
  EXPECT_NE(log_->get().find("Bildschirm DELL U2415: Arbeitsbereich 1920×1040 bei 0,0, Skalierung 1.00\n"),
            std::string::npos)
      << log_->get();
  EXPECT_NE(log_->get().find("Fenster: 1320×920 bei 300,60 (maximiert: false)\n"), std::string::npos) << log_->get();
  EXPECT_EQ(k->state(), (WindowState{300, 60, 1320, 920, false}));
}

TEST_F(Keeper, WaitsForTheScreensOnTimersThenCentresWithout) {
  win_.screens.clear();
  auto k = place(open());
  EXPECT_FALSE(win_.shown);
  win_.advance(30 * 5);
  EXPECT_FALSE(win_.shown);
  // Screens stays empty, so the sixth retry falls back to the window's own screen, where the 95 %
  // cap gives 1216×646.
  win_.own = screen("eigen", {0, 0, 1280, 680});
  win_.advance(30);
  ASSERT_TRUE(win_.set);
  EXPECT_EQ(win_.set->first, (Rect{32, 17, 1216, 646}));

  FakeWindow none;
  auto k2 = placeWindow(none, open(), [](std::function<void()> work) { work(); });
  none.started();
  // The first attempt ran at start and the other 99 end after 2970 ms, so the remaining 30 ms
  // would reveal one attempt too many.
  none.advance(30 * 100);
  EXPECT_EQ(none.screenAsks, 100);
  EXPECT_TRUE(none.centred);
  EXPECT_TRUE(none.shown);
  EXPECT_NE(log_->get().find("Fenster: 0×0 bei 0,0 (maximiert: false)"), std::string::npos);
}

TEST_F(Keeper, ABurstOfResizesIsWrittenOnceASecondAfterTheLast) {
  auto k = place(open());
  const ino_t before = file();
  for (int i = 0; i < 10; ++i) {
    win_.user({100, 100, 800 + 10 * i, 600});
    win_.advance(50);
  }
  // The last change was 50 ms ago, so this reaches 990 ms; the 10 ms further down complete the
  // second. The last width is 800 + 10 * 9 = 890.
  win_.advance(940);
  EXPECT_EQ(file(), before) << "nothing written within the second after the last change";
  win_.advance(10);
  const ino_t after = file();
  EXPECT_NE(after, before);
  EXPECT_EQ(stored(), (WindowState{100, 100, 890, 600, false}));
  win_.advance(5000);
  EXPECT_EQ(file(), after);
}

TEST_F(Keeper, MinimisedAndMaximisedWindowsKeepTheNormalPlace) {
  auto k = place(open());
  win_.user({100, 100, 1000, 700});
  win_.advance(1000);
  win_.minimised = true;
  // The tiny bounds must not be taken over: remember returns at once while the window is
  // minimised.
  win_.user({0, 0, 160, 30});
  win_.advance(1000);
  EXPECT_EQ(stored(), (WindowState{100, 100, 1000, 700, false}));
  win_.minimised = false;
  win_.maximised = true;
  // The screen-filling bounds are dropped and only the flag changes, so the stored size stays
  // 1000×700.
  win_.user({0, 0, 1920, 1040});
  win_.advance(1000);
  EXPECT_EQ(stored(), (WindowState{100, 100, 1000, 700, true}));
  win_.maximised = false;
  // Fullscreen counts as maximised, so the stored state does not change here.
  win_.fullscreen = true;
  win_.change();
  win_.advance(1000);
  EXPECT_EQ(stored(), (WindowState{100, 100, 1000, 700, true}));
  // Closed while minimised: the last normal place stays.
  win_.fullscreen = false;
  win_.minimised = true;
  win_.close();
  EXPECT_EQ(stored(), (WindowState{100, 100, 1000, 700, true}));
}

TEST_F(Keeper, NothingIsWrittenWhenUnchangedOrBeforeAnythingWasRemembered) {
  auto store = open();
  // Never started and not owned by a shared_ptr, which is enough for save but not for later or
  // start.
  WindowKeeper empty(win_, store, {});
  empty.save();
  EXPECT_EQ(file(), 0u);
  auto k = place(store);
  win_.close();
  const ino_t first = file();
  ASSERT_NE(first, 0u);
  // Neither a second close nor an expired timer finds a difference from the stored state, so the
  // inode stays the same.
  win_.close();
  win_.change();
  win_.advance(1000);
  EXPECT_EQ(file(), first);
}

TEST_F(Keeper, AFailingWriteIsLoggedAndTheNextChangeTriesAgain) {
  // A file where the settings' folder belongs makes every write fail.
  std::ofstream(dir_ / "ordner") << "kein Ordner";
  path_ = dir_ / "ordner/settings.json";
  auto k = place(open());
  win_.user({100, 100, 1000, 700});
  win_.advance(1000);
  EXPECT_NE(log_->get().find("Fenstergröße nicht gespeichert: "), std::string::npos) << log_->get();
  // With a real folder in place of the file the path becomes writable, and the move to X 120 gives
  // the next save a new state.
  fs::remove(dir_ / "ordner");
  fs::create_directories(dir_ / "ordner");
  win_.user({120, 100, 1000, 700});
  win_.advance(1000);
  EXPECT_EQ(stored(), (WindowState{120, 100, 1000, 700, false}));
}

TEST_F(Keeper, WithoutPositionsOnlySizeAndMaximisedStateAreKept) {
  {
    auto store = open();
    ASSERT_TRUE(store->Update([](settings::Settings& s) { s.Window = WindowState{300, 200, 1000, 700}; }));
  }
  win_.positions = false;
  win_.bounds = {0, 0, 1320, 920};
  auto k = place(open());
  ASSERT_TRUE(win_.set);
  EXPECT_FALSE(win_.set->second) << "restoring does not move the window";
  EXPECT_EQ(win_.set->first.Width, 1000);
  win_.user({0, 0, 1100, 750});
  win_.advance(1000);
  // The new size is stored, but 300,200 comes from the state loaded at start, not from the
  // window's reported 0,0.
  EXPECT_EQ(stored(), (WindowState{300, 200, 1100, 750, false}));
}

TEST_F(Keeper, RestartThenSaveLeavesTheSettingsUnchanged) {
  {
    auto k = place(open());
    win_.user({100, 100, 1000, 700});
    win_.close();
  }
  const ino_t saved = file();
  // A second window on the same screens and settings file plays the restarted program.
  FakeWindow again;
  again.screens = win_.screens;
  auto k = placeWindow(again, open(), [](std::function<void()> work) { work(); });
  again.started();
  EXPECT_EQ(again.set->first, (Rect{100, 100, 1000, 700}));
  again.close();
  // The restored place equals the saved one, so closing writes nothing.
  EXPECT_EQ(file(), saved);
}

}  // namespace
}  // namespace blv::belvaro
