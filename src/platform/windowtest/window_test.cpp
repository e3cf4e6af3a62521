// The real window under a private X server: page calls and their failures, events, the theme the
// page sees, a second start handed to the running window, files dropped from another program, a
// crashed page process, closing, and a start without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "windowtest/xwindow.h"

namespace blv::platform::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe = SHELL_PROBE;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-window-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    ASSERT_FALSE(x_.Display().empty()) << "Xvfb did not start: " << x_.Log();
  }
  void TearDown() override {
    if (window_) window_->Kill(SIGKILL);
    fs::remove_all(dir_);
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> e = {
        {"DISPLAY", x_.Display()},
        {"WAYLAND_DISPLAY", ""},
        {"HOME", (dir_ / "home").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()},
        {"NO_AT_BRIDGE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"BLV_PROBE_LOCK", (dir_ / "run" / "Belvaro").string()},
        {"BLV_PROBE_LOG", (dir_ / "log").string()},
        {"BLV_PROBE_DATA", (dir_ / "home" / ".cache" / "Belvaro" / "WebKit").string()},
    };
    for (auto& [k, v] : more) e[k] = v;
    return e;
  }

  // Starts the window and waits for the page to report in its title.
  std::optional<unsigned long> open(const std::string& theme, const std::string& pattern,
                                    std::map<std::string, std::string> more = {}) {
    window_ = std::make_unique<Child>(std::vector<std::string>{kProbe, theme}, env(std::move(more)));
    auto id = WaitForTitle(x_.Display(), pattern, 40s);
    if (!id) {
      ADD_FAILURE() << "no window titled /" << pattern << "/ (the web process may not start in its bubblewrap "
                    << "sandbox here)\n--- program output ---\n" << window_->Output() << "\n--- log ---\n"
                    << slurp(dir_ / "log");
    }
    return id;
  }

  fs::path dir_;
  XServer x_;
  std::unique_ptr<Child> window_;
};

TEST_F(Window, CallsEventsAndTheThemeReachThePage) {
  struct Case {
    const char* theme;
    const char* scheme;
  };
  // Without a desktop portal "system" leaves GTK's light default.
  for (Case c : {Case{"dark", "dark"}, Case{"light", "light"}, Case{"system", "light"}}) {
    SCOPED_TRACE(c.theme);
    auto id = open(c.theme, "^ready ");
    ASSERT_TRUE(id);
    // Arguments and the result travel as JSON; a failure as its message; a message of the wrong
    // shape is refused; a document address reaches the handler with its query.
    EXPECT_EQ(TitleOf(x_.Display(), *id), std::string("ready [\"ä\",2,{\"k\":[1]}] | Fehler mit \"Zeichen\" <ä> | ") +
                                              "refused | GET /doc/x?y=1 | " + c.scheme);
    window_->Kill(SIGKILL);
  }
  fs::path data = dir_ / "home" / ".cache" / "Belvaro" / "WebKit";
  ASSERT_TRUE(fs::is_directory(data));
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_TRUE(open("light", "^event ", {{"BLV_PROBE_SAY", "\"'); alert(1) //"}}));
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^event \"'\\); alert\\(1\\) //$", 5s)) << "the payload must arrive as data";
}

TEST_F(Window, ASecondStartIsHandedToTheRunningWindowAndEndsZero) {
  ASSERT_TRUE(open("light", "^ready "));
  Child second({kProbe, "print", "/tmp/b c.xml"}, env(), "/usr");
  EXPECT_EQ(second.Wait(15s), 0) << second.Output();
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^second .* print /tmp/b c.xml in /usr$", 10s));
  Child third({kProbe}, env());
  EXPECT_EQ(third.Wait(15s), 0) << third.Output();
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^second [^ ]*shell_probe in ", 10s));
  EXPECT_EQ(CountWindows(x_.Display(), "."), 1);
}

TEST_F(Window, FilesDroppedFromAnotherProgramReachTheProgram) {
  auto id = open("light", "^ready ");
  ASSERT_TRUE(id);
  EXPECT_TRUE(DropFiles(x_.Display(), *id, {"/tmp/a b/Rechnung.xml", "/tmp/c.pdf"}, 10s));
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^dropped /tmp/a b/Rechnung.xml /tmp/c.pdf$", 10s))
      << TitleOf(x_.Display(), *id);
}

TEST_F(Window, ACrashedPageProcessIsLoggedAndThePageLoadedAgain) {
  auto id = open("light", "^event ", {{"BLV_PROBE_SAY", "before"}});
  ASSERT_TRUE(id);
  // The page process is a descendant of the window's process (inside bubblewrap).
  std::vector<pid_t> pages;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0 || slurp(e.path() / "comm").rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = pid; p > 1;) {
      std::istringstream stat(slurp(fs::path("/proc") / std::to_string(p) / "stat"));
      std::string skip;
      pid_t parent = 0;
      stat >> skip >> skip >> skip >> parent;
      if (parent == window_->Pid()) {
        pages.push_back(pid);
        break;
      }
      p = parent;
    }
  }
  ASSERT_FALSE(pages.empty());
  for (pid_t p : pages) ::kill(p, SIGKILL);
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^event before 2$", 30s)) << TitleOf(x_.Display(), *id);
  EXPECT_NE(slurp(dir_ / "log").find("Seitenprozess beendet: abgestürzt"), std::string::npos) << slurp(dir_ / "log");
}

TEST_F(Window, ClosingTheWindowEndsTheProgramWithZero) {
  auto id = open("light", "^ready ");
  ASSERT_TRUE(id);
  ASSERT_TRUE(CloseWindow(x_.Display(), *id));
  EXPECT_EQ(window_->Wait(15s), 0) << window_->Output();
}

TEST_F(Window, WithoutADisplayTheStartFails) {
  Child c({kProbe}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
  EXPECT_EQ(c.Wait(15s), 1);
  EXPECT_NE(c.Output().find("Programmfehler"), std::string::npos) << c.Output();
}

}  // namespace
}  // namespace blv::platform::testing
