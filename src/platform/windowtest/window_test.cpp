// The real window under a private X server: page calls and their failures, events, the theme the
// page sees, a second start handed to the running window, files dropped from another program, a
// crashed page process, closing, and a start without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.h"

#include "windowtest/xwindow.h"

namespace blv::platform::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProbe = SHELL_PROBE;

// A sanitizer build runs several times slower: every wait of this file ends that much later.
constexpr std::chrono::milliseconds ceiling(std::chrono::milliseconds limit) { return limit * BLV_TEST_SLOWDOWN; }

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
    auto id = WaitForTitle(x_.Display(), pattern, ceiling(40s));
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
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^event \"'\\); alert\\(1\\) //$", ceiling(5s)))
      << "the payload must arrive as data";
}

TEST_F(Window, ASecondStartIsHandedToTheRunningWindowAndEndsZero) {
  ASSERT_TRUE(open("light", "^ready "));
  Child second({kProbe, "print", "/tmp/b c.xml"}, env(), "/usr");
  EXPECT_EQ(second.Wait(ceiling(15s)), 0) << second.Output();
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^second .* print /tmp/b c.xml in /usr$", ceiling(10s)));
  Child third({kProbe}, env());
  EXPECT_EQ(third.Wait(ceiling(15s)), 0) << third.Output();
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^second [^ ]*shell_probe in ", ceiling(10s)));
  EXPECT_EQ(CountWindows(x_.Display(), "."), 1);
}

TEST_F(Window, FilesDroppedFromAnotherProgramReachTheProgram) {
  auto id = open("light", "^ready ");
  ASSERT_TRUE(id);
  EXPECT_TRUE(DropFiles(x_.Display(), *id, {"/tmp/a b/Rechnung.xml", "/tmp/c.pdf"}, ceiling(10s)));
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^dropped /tmp/a b/Rechnung.xml /tmp/c.pdf$", ceiling(10s)))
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
  EXPECT_TRUE(WaitForTitle(x_.Display(), "^event before 2$", ceiling(30s))) << TitleOf(x_.Display(), *id);
  EXPECT_NE(slurp(dir_ / "log").find("Seitenprozess beendet: abgestürzt"), std::string::npos) << slurp(dir_ / "log");
}

TEST_F(Window, ThePageStaysOnItsOwnAddressesAndWebLinksGoToTheDesktop) {
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::path record = dir_ / "xdg-open-args";
  WriteRecorder(bin.string(), "xdg-open", record.string());
  auto id = open("light", "^stayed ",
                 {{"BLV_PROBE_START", "blv://app/nav"}, {"PATH", bin.string() + ":" + std::getenv("PATH")}});
  ASSERT_TRUE(id);
  // A script's navigation to a file and its pop-up are refused, and nothing was handed out.
  EXPECT_EQ(TitleOf(x_.Display(), *id), "stayed blv://app/nav no window");
  EXPECT_FALSE(fs::exists(record));

  // A click on a web link hands the address to the desktop as one argument; the page stays.
  Limits limits;
  limits.Time = ceiling(10s);
  auto clicked = platform::Run({"/usr/bin/env", "DISPLAY=" + x_.Display(), "/usr/bin/xdotool", "mousemove", "--window",
                      std::to_string(*id), "300", "300", "click", "1"},
                     {}, limits);
  ASSERT_TRUE(clicked && clicked->Ok());
  for (auto end = std::chrono::steady_clock::now() + ceiling(10s);
       !fs::exists(record) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(slurp(record), "1\nhttps://example.org/a%20b?x=1&y=$(z)\n");
  EXPECT_EQ(TitleOf(x_.Display(), *id), "stayed blv://app/nav no window");
}

// The print dialog offers only GTK's file printer; choosing it and "Print" writes its default file.
TEST_F(Window, AFramePrintsItsOwnDocumentNotTheWindow) {
  fs::create_directories(dir_ / "home" / ".config" / "gtk-3.0");
  std::ofstream(dir_ / "home" / ".config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-print-backends = file\n";
  window_ = std::make_unique<Child>(std::vector<std::string>{kProbe, "light"},
                                    env({{"BLV_PROBE_START", "blv://app/print"}, {"LANG", "C"}, {"LC_ALL", ""},
                                         {"LANGUAGE", ""}, {"XDG_CONFIG_HOME", ""}}),
                                    (dir_ / "home").string());  // the file printer writes output.pdf here
  auto dialog = WaitForTitle(x_.Display(), "^Print$", ceiling(40s));
  ASSERT_TRUE(dialog) << window_->Output() << slurp(dir_ / "log");
  ASSERT_TRUE(PrintToFile(x_.Display(), *dialog, ceiling(60s))) << slurp(dir_ / "log");
  ASSERT_TRUE(WaitForTitle(x_.Display(), "^printed \\| refused$", ceiling(30s)))
      << slurp(dir_ / "log") << " dialogs left: " << CountWindows(x_.Display(), "^Print$")
      << " failed: " << CountWindows(x_.Display(), "^print failed");

  fs::path pdf;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "home")) {
    if (e.path().extension() == ".pdf") pdf = e.path();
  }
  ASSERT_FALSE(pdf.empty()) << "no printed file";
  Child info({"/usr/bin/pdfinfo", pdf.string()}, {});
  ASSERT_EQ(info.Wait(ceiling(10s)), 0);
  std::string facts = info.Output();
  EXPECT_TRUE(std::regex_search(facts, std::regex("Pages: +2\n"))) << facts;
  EXPECT_NE(facts.find("(A4)"), std::string::npos) << facts;
  Child text({"/usr/bin/pdftotext", pdf.string(), "-"}, {});
  ASSERT_EQ(text.Wait(ceiling(10s)), 0);
  EXPECT_NE(text.Output().find("RE-PRINT-4711"), std::string::npos) << text.Output();
  EXPECT_EQ(text.Output().find("Abgleichen"), std::string::npos) << "the window was printed";
}

TEST_F(Window, ClosingTheWindowEndsTheProgramWithZero) {
  auto id = open("light", "^ready ");
  ASSERT_TRUE(id);
  ASSERT_TRUE(CloseWindow(x_.Display(), *id));
  EXPECT_EQ(window_->Wait(ceiling(15s)), 0) << window_->Output();
}

TEST_F(Window, WithoutADisplayTheStartFails) {
  Child c({kProbe}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}));
  EXPECT_EQ(c.Wait(ceiling(15s)), 1);
  EXPECT_NE(c.Output().find("Programmfehler"), std::string::npos) << c.Output();
}

}  // namespace
}  // namespace blv::platform::testing
