// belvaro started as a process: the version in every form and without a display, help in the
// user's language, a window-less mode beside a running window, second starts handed over even
// without a display and refused in German by a busy window that then does not open them, the
// window under a private X server taking a drop and closed like a user does, and no display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/args.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "platform/testchild.h"
#include "program_env.h"
#include "windowtest/xwindow.h"

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::Child;

const std::string kBelvaro = BELVARO_PROGRAM;
const std::string kHolder = INSTANCE_PROBE;

using testing::Slurp;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-program-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (const char* d : {"data", "home", "run"}) fs::create_directories(dir_ / d);
    ::chmod((dir_ / "run").c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> e = testing::ProgramEnv(dir_);
    for (auto& [k, v] : more) e[k] = v;
    return e;
  }

  // Runs belvaro to its end; its exit code and everything it wrote.
  std::pair<int, std::string> run(const std::vector<std::string>& args, std::map<std::string, std::string> more = {},
                                   const std::string& cwd = {}) {
    std::vector<std::string> argv = {kBelvaro};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c(argv, env(std::move(more)), cwd);
    auto code = c.Wait(30s);
    return {code.value_or(-1), c.Output()};
  }

  // A running window's lock, held by a stand-in that prints each start handed to it.
  std::unique_ptr<Child> holdLock(std::map<std::string, std::string> more = {}) {
    auto h = std::make_unique<Child>(std::vector<std::string>{kHolder, (dir_ / "run" / "Belvaro").string(), "5000"},
                                     env(std::move(more)));
    EXPECT_EQ(h->ReadLine(10s).value_or("(nothing)"), "holding") << h->Output();
    return h;
  }

  fs::path dir_;
};

TEST_F(Program, EveryFormOfVersionPrintsOneLineWithoutOpeningAnything) {
  for (const char* form : {"version", "--version", "-v", "/v"}) {
    auto [code, out] = run({form});
    EXPECT_EQ(code, 0) << form;
    EXPECT_EQ(out, "Belvaro 1.0.0 2026-11-08\n") << form;
  }
  EXPECT_FALSE(fs::exists(dir_ / "data" / "belvaro.log"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "rechnungsbuch.db"));
}

TEST_F(Program, OutputGoesIntoAPipeOrNowhereWhenStandardOutputIsClosed) {
  platform::Limits limits;
  limits.Time = 30s;
  auto piped = platform::Run({"/bin/sh", "-c", "\"$0\" version | cat", kBelvaro}, {}, limits);
  ASSERT_TRUE(piped.has_value());
  EXPECT_EQ(piped->Out, "Belvaro 1.0.0 2026-11-08\n");
  for (const char* args : {"version", "help"}) {
    auto closed = platform::Run({"/bin/sh", "-c", std::string("exec \"$0\" ") + args + " >&-", kBelvaro}, {}, limits);
    ASSERT_TRUE(closed.has_value());
    EXPECT_TRUE(closed->Ok()) << args << ": " << closed->Describe(limits);
  }
}

TEST_F(Program, HelpPrintsTheUsageInTheUsersLanguage) {
  std::ofstream(dir_ / "data" / "settings.json") << R"({"language": "en"})";
  auto [code, out] = run({"--help"});
  EXPECT_EQ(code, 0);
  i18n::SetUI("en");
  EXPECT_EQ(out, app::Usage() + "\n");
  i18n::SetUI("de");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "belvaro.log"));
}

TEST_F(Program, AWindowlessModeRunsInItsOwnProcessBesideARunningWindow) {
  auto holder = holdLock();
  auto [code, out] = run({"check", (dir_ / "fehlt.xml").string()});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, (dir_ / "fehlt.xml").string() + ": nicht lesbar – Die Datei fehlt.xml wurde nicht gefunden.\n");
  EXPECT_FALSE(holder->ReadLine(300ms).has_value()) << "handed to the window: " << holder->Output();
}

TEST_F(Program, ASecondWindowStartHandsItsFilesOverEvenWithoutADisplay) {
  auto holder = holdLock();
  auto [code, out] = run({"print", "a b.xml"}, {}, "/usr");
  EXPECT_EQ(code, 0) << out;
  auto got = holder->ReadLine(10s);
  ASSERT_TRUE(got) << holder->Output();
  EXPECT_EQ(*got, "{\"args\":[\"" + kBelvaro + "\",\"print\",\"a b.xml\"],\"cwd\":\"/usr\"}");
}

TEST_F(Program, ASecondStartTheBusyWindowDidNotTakeSaysSoInGermanAndIsNotOpenedLater) {
  // The window takes starts only once this one has given up.
  auto holder = holdLock({{"BLV_PROBE_HOLD", "1"}});
  auto [code, out] = run({"spaet.xml"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out,
            "Programmfehler: das laufende Programm hat den Start nicht angenommen: das Fenster hat nicht rechtzeitig "
            "geantwortet (beschäftigt)\n");
  ::kill(holder->Pid(), SIGUSR1);
  auto [next, nextOut] = run({"danach.xml"});
  EXPECT_EQ(next, 0) << nextOut;
  // Closing waits for every start the window took; the one that gave up is not among them.
  ::kill(holder->Pid(), SIGUSR2);
  auto got = holder->ReadLine(30s);
  ASSERT_TRUE(got) << holder->Output();
  EXPECT_NE(got->find("danach.xml"), std::string::npos) << *got;
  EXPECT_EQ(holder->ReadLine(30s).value_or("(nothing)"), "closed") << holder->Output();
}

TEST_F(Program, WithoutADisplayTheWindowStartFails) {
  auto [code, out] = run({});
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("Programmfehler"), std::string::npos) << out;
  std::string log = Slurp(dir_ / "data" / "belvaro.log");
  EXPECT_NE(log.find("Start Belvaro 1.0.0"), std::string::npos) << log;
  EXPECT_NE(log.find("Programmfehler"), std::string::npos) << log;
}

TEST_F(Program, TheWindowShowsItsDocumentTakesSecondStartsAndEndsWithZeroWhenClosed) {
  platform::testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Log();
  const fs::path cii = fs::path(BLV_TESTDATA_DIR) / "cii";
  Child window({kBelvaro, (cii / "rich_invoice.xml").string()}, env({{"DISPLAY", x.Display()}}));
  auto id = platform::testing::WaitForTitle(x.Display(), "^Rechnung Nr\\. RE-2024-0815 – Belvaro$", 40s);
  ASSERT_TRUE(id) << "the document did not show (the web process may not start in its bubblewrap sandbox here)\n"
                  << window.Output() << Slurp(dir_ / "data" / "belvaro.log");

  // A second start with print and another file ends at once; the window shows that file.
  auto [code, out] = run({"print", "credit_note_direct_debit.xml"}, {{"DISPLAY", x.Display()}}, cii.string());
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(platform::testing::WaitForTitle(x.Display(), "^Gutschrift.* – Belvaro$", 20s))
      << platform::testing::TitleOf(x.Display(), *id);
  // Printing opens the print dialog over the window; closing it cancels.
  auto dialog = platform::testing::WaitForTitle(x.Display(), "^(Print|Drucken)$", 30s);
  ASSERT_TRUE(dialog) << Slurp(dir_ / "data" / "belvaro.log");
  ASSERT_TRUE(platform::testing::CloseWindow(x.Display(), *dialog));
  EXPECT_TRUE(platform::testing::WaitForTitle(x.Display(), "^Gutschrift.* – Belvaro$", 1s));
  for (int i = 0; i < 50 && platform::testing::CountWindows(x.Display(), "^(Print|Drucken)$") > 0; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(platform::testing::CountWindows(x.Display(), "^(Print|Drucken)$"), 0);
  // A file dropped from another program opens in the window.
  auto shown = platform::testing::WaitForTitle(x.Display(), "^Gutschrift.* – Belvaro$", 1s);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(platform::testing::DropFiles(x.Display(), *shown, {(cii / "line_tree.xml").string()}, 10s));
  EXPECT_TRUE(platform::testing::WaitForTitle(x.Display(), "^.*BAUM-1.* – Belvaro$", 20s))
      << platform::testing::TitleOf(x.Display(), *shown);
  // One without files only brings the window to the front.
  auto [code2, out2] = run({}, {{"DISPLAY", x.Display()}});
  EXPECT_EQ(code2, 0) << out2;
  EXPECT_EQ(platform::testing::CountWindows(x.Display(), " – Belvaro$"), 1);

  ASSERT_TRUE(platform::testing::CloseWindow(x.Display(), *id));
  EXPECT_EQ(window.Wait(20s), 0) << window.Output();
  EXPECT_NE(Slurp(dir_ / "data" / "belvaro.log").find("Start Belvaro 1.0.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "rechnungsbuch.db"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "rechnungsbuch.db-wal"));
  fs::path webData = dir_ / "home" / ".cache" / "Belvaro" / "WebKit";
  EXPECT_TRUE(fs::is_directory(webData));
  EXPECT_EQ(fs::status(webData).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Program, AWindowStartWithoutASessionBusLaunchesNone) {
  platform::testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Log();
  // A dbus-launch on the path that records being started.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path record = dir_ / "dbus-launch.txt";
  platform::testing::WriteRecorder(bin.string(), "dbus-launch", record.string());
  const char* path = std::getenv("PATH");
  Child window({kBelvaro, (fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string()},
               env({{"DISPLAY", x.Display()},
                    {"DBUS_SESSION_BUS_ADDRESS", ""},
                    {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}));
  auto id = platform::testing::WaitForTitle(x.Display(), "^Rechnung Nr\\. RE-2024-0815 – Belvaro$", 40s);
  ASSERT_TRUE(id) << window.Output();
  ASSERT_TRUE(platform::testing::CloseWindow(x.Display(), *id));
  EXPECT_EQ(window.Wait(20s), 0) << window.Output();
  EXPECT_FALSE(fs::exists(record)) << Slurp(record);
}

}  // namespace
}  // namespace blv::belvaro
