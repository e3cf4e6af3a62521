// The real window keeps its place: belvaro under a private X server with a window manager,
// moved, resized, maximised and minimised through the X server as a user would, its place read
// back from the settings file and the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/testchild.h"
#include "program_env.h"
#include "windowtest/xwindow.h"

// Last: Xlib defines short macro names (None, Bool, Status).
#include <X11/Xlib.h>

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::testing::Child;

using testing::Slurp;

class PlacedWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh adds it)";
    char tmpl[] = "/tmp/blv-placed-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (const char* d : {"data", "home", "run"}) fs::create_directories(dir_ / d);
    ::chmod((dir_ / "run").c_str(), 0700);
  }
  void TearDown() override {
    window_.reset();
    wm_.reset();
    x_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::map<std::string, std::string> env() { return testing::ProgramEnv(dir_, x_->Display()); }

  // A private X server of this size with openbox managing its windows.
  void display(const std::string& size) {
    x_ = std::make_unique<platform::testing::XServer>(size);
    ASSERT_FALSE(x_->Display().empty()) << x_->Log();
    wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env());
    for (int i = 0; i < 100; ++i) {
      auto r = platform::Run({"/usr/bin/env", "DISPLAY=" + x_->Display(), "/usr/bin/xprop", "-root",
                              "_NET_SUPPORTING_WM_CHECK"},
                             "", {10s, 0, 0});
      if (r && r->Out.find("window id") != std::string::npos) return;
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "openbox did not start\n" << wm_->Output();
  }

  void saveWindow(const json& w) { std::ofstream(dir_ / "data" / "settings.json") << json{{"window", w}}.dump(); }
  json savedWindow() {
    json j = json::parse(Slurp(dir_ / "data" / "settings.json"), nullptr, false);
    return j.is_object() && j.contains("window") ? j["window"] : json();
  }
  std::string log() { return Slurp(dir_ / "data" / "belvaro.log"); }

  // Starts belvaro and waits for its window.
  unsigned long start() {
    window_ = std::make_unique<Child>(std::vector<std::string>{BELVARO_PROGRAM}, env());
    auto id = platform::testing::WaitForTitle(x_->Display(), "^Belvaro$", 40s);
    if (!id) {
      ADD_FAILURE() << "the window did not show (the web process may not start in its bubblewrap sandbox here)\n"
                    << window_->Output() << log();
      return 0;
    }
    // Placing and showing happen before the window maps; the window manager has taken the window
    // once it has set its frame extents.
    if (!until(60s, [&] { return prop(*id, "_NET_FRAME_EXTENTS").find(" = ") != std::string::npos; })) {
      ADD_FAILURE() << "the window manager did not take the window";
    }
    return *id;
  }
  void close(unsigned long id) {
    ASSERT_TRUE(platform::testing::CloseWindow(x_->Display(), id));
    EXPECT_EQ(window_->Wait(20s), 0) << window_->Output();
  }

  std::string xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=" + x_->Display(), "/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::Run(argv, "", {10s, 0, 0});
    return r ? r->Out : std::string();
  }
  // The client size as the X server has it, "WxH".
  std::string size(unsigned long id) {
    std::string out = xdotool({"getwindowgeometry", std::to_string(id)});
    auto at = out.find("Geometry: ");
    return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
  }
  // One property of the window as xprop prints it.
  std::string prop(unsigned long id, const char* name) {
    auto r = platform::Run({"/usr/bin/env", "DISPLAY=" + x_->Display(), "/usr/bin/xprop", "-id", std::to_string(id), name},
                           "", {10s, 0, 0});
    return r ? r->Out : std::string();
  }
  // The window manager's state of the window (maximised, hidden).
  std::string wmState(unsigned long id) { return prop(id, "_NET_WM_STATE"); }
  // Polls done() up to limit; whether it held.
  template <typename F>
  bool until(std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Asks the window manager to take the window out of its maximised state, as its title bar does.
  void unmaximise(unsigned long id) {
    Display* d = XOpenDisplay(x_->Display().c_str());
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XCloseDisplay(d);
  }
  // Waits up to limit for the saved window state to become want.
  json waitForSaved(const json& want, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    json got;
    while (std::chrono::steady_clock::now() < end) {
      got = savedWindow();
      if (got == want) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

  fs::path dir_;
  std::unique_ptr<platform::testing::XServer> x_;
  std::unique_ptr<Child> wm_;
  std::unique_ptr<Child> window_;
};

TEST_F(PlacedWindow, WithoutSavedStateItTakesMostOfASmallScreen) {
  display("1280x680x24");
  unsigned long id = start();
  ASSERT_NE(id, 0u);
  EXPECT_NE(log().find("Fenster: 1216×646 bei 32,17 (maximiert: false)"), std::string::npos) << log();
  EXPECT_NE(log().find("Arbeitsbereich 1280×680 bei 0,0, Skalierung 1.00"), std::string::npos) << log();
  EXPECT_EQ(size(id), "1216x646");
  close(id);
  json w = savedWindow();
  EXPECT_EQ(w["width"], 1216) << w;
  EXPECT_EQ(w["height"], 646) << w;
}

TEST_F(PlacedWindow, KeepsItsPlaceThroughMovesResizesMinimisingAndRestarts) {
  display("1920x1040x24");
  const json place = {{"x", 100}, {"y", 100}, {"width", 1000}, {"height", 700}};
  saveWindow(place);
  unsigned long id = start();
  ASSERT_NE(id, 0u);
  EXPECT_NE(log().find("Fenster: 1000×700 bei 100,100 (maximiert: false)"), std::string::npos) << log();
  EXPECT_EQ(size(id), "1000x700");
  // A burst of moves and resizes, sent by one xdotool run, reaches the settings after the burst.
  std::vector<std::string> burstArgs;
  for (int i = 0; i < 5; ++i) {
    burstArgs.insert(burstArgs.end(), {"windowsize", std::to_string(id), std::to_string(900 + 20 * i),
                                       std::to_string(600 + 10 * i), "windowmove", std::to_string(id),
                                       std::to_string(200 + 10 * i), "150"});
  }
  xdotool(burstArgs);
  EXPECT_EQ(savedWindow(), place) << "written before the burst ended";
  json burst = waitForSaved({{"x", 240}, {"y", 150}, {"width", 980}, {"height", 640}}, 60s);
  EXPECT_EQ(burst["width"], 980) << burst;
  EXPECT_EQ(burst["height"], 640) << burst;
  // Closing writes at once, without waiting for the second to pass.
  xdotool({"windowsize", std::to_string(id), "1050", "720"});
  // The close request reaches the window after the resize the X server reports.
  ASSERT_TRUE(until(60s, [&] { return size(id) == "1050x720"; })) << size(id);
  close(id);
  json closed = savedWindow();
  EXPECT_EQ(closed["width"], 1050) << closed;
  EXPECT_EQ(closed["height"], 720) << closed;

  // Restart, minimise and close: the last normal place stays, and so does the file.
  const std::string before = Slurp(dir_ / "data" / "settings.json");
  const json beforeWindow = savedWindow();
  id = start();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(size(id), "1050x720");
  xdotool({"windowminimize", std::to_string(id)});
  ASSERT_TRUE(until(60s, [&] { return wmState(id).find("_NET_WM_STATE_HIDDEN") != std::string::npos; })) << wmState(id);
  close(id);
  EXPECT_EQ(savedWindow(), beforeWindow) << log();
  EXPECT_EQ(Slurp(dir_ / "data" / "settings.json"), before);
}

TEST_F(PlacedWindow, ASavedMaximisedWindowUnmaximisesToItsSavedBounds) {
  display("1920x1040x24");
  saveWindow({{"x", 100}, {"y", 100}, {"width", 1000}, {"height", 700}, {"maximised", true}});
  unsigned long id = start();
  ASSERT_NE(id, 0u);
  EXPECT_NE(wmState(id).find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << wmState(id);
  unmaximise(id);
  json w = waitForSaved({{"x", 100}, {"y", 100}, {"width", 1000}, {"height", 700}}, 60s);
  EXPECT_EQ(w, json({{"x", 100}, {"y", 100}, {"width", 1000}, {"height", 700}}));
  EXPECT_EQ(size(id), "1000x700");
  close(id);
}

}  // namespace
}  // namespace blv::belvaro
