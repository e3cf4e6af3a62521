// PDF output through a browser: finding the browser, the export with fake browsers (shell
// scripts standing in for one) and with Debian's real chromium on a document page.
#include "pdfexport/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "i18n/i18n.h"
#include "platform/process.h"
#include "render/html.h"
#include "testsupport/doc_builder.h"
#include "testsupport/golden.h"
#include "testsupport/scoped_env.h"

namespace blv::pdfexport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ReadFile;

using EnvVar = testsupport::ScopedEnv;

// True while the process exists and is not a zombie.
bool running(pid_t pid) {
  // For a process that is gone the file cannot be opened, getline fails at once and the function
  // returns false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A killed process stays listed as a zombie until its parent collects it. It no longer runs,
    // so a state of "Z (zombie)" counts as gone.
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  }
  return false;
}

// Polls up to 500 times, 10 ms apart, so for about 5 seconds. A killed process may still be listed
// for a moment after the export has returned.
void expectGone(pid_t pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(pid)) << "process " << pid << " of the browser's group is still there";
}

void writeFile(const fs::path& p, std::string_view content, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  // The unnamed stream is closed at the end of this statement. A script still open for writing
  // could not be started, as Linux refuses to execute such a file.
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, perms);
}

// A fresh private folder per test, used as TMPDIR so that left-over export folders show.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare messages word for word, so the language is fixed before anything else.
    i18n::SetUI("de");
    // Asked before TMPDIR is replaced below, so root_ lies in the machine's own temporary folder,
    // while exports made by the tests land in root_/tmp.
    std::string tmpl = (fs::temp_directory_path() / "blv-browser-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directory(root_ / "tmp");
    fs::create_directory(root_ / "bin");
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").string());
    // Unsets the variable, so that a browser configured on the developer's machine does not decide
    // the outcome.
    browser_.emplace("BLV_BROWSER", std::nullopt);
    // The fake browsers' tools; the real chromium is only reached through BLV_BROWSER.
    path_.emplace("PATH", "/usr/bin:/bin");
  }
  void TearDown() override {
    // The overrides end before the folder they point into is deleted. The language is set back as
    // well, because some tests switch to English.
    path_.reset();
    browser_.reset();
    tmpdir_.reset();
    i18n::SetUI("de");
    fs::remove_all(root_);
  }

  // A fake browser named fake-browser: a shell script that finds its output path in $out and the
  // export folder in $dir before running body. It is made the browser through BLV_BROWSER.
  fs::path fake(const std::string& body) {
    fs::path p = root_ / "fake-browser";
    // The loop strips the option's prefix: "--print-to-pdf=/t/blv-pdf-1/beleg.pdf" sets out to
    // "/t/blv-pdf-1/beleg.pdf" and dir to "/t/blv-pdf-1". The body therefore depends on exportWith
    // passing the output path in exactly this form.
    std::string script =
        "#!/bin/sh\n"
        "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
        "dir=$(dirname \"$out\")\n" +
        body + "\n";
    writeFile(p, script, fs::perms::owner_all);
    // Replaces the override made in SetUp. The script's path is fixed, so a second call in the
    // same test would overwrite the first fake browser.
    browser_.emplace("BLV_BROWSER", p.string());
    return p;
  }

  // Lists whatever lies in the test's TMPDIR, not just names with the export's prefix, so other
  // left-over files show up too.
  std::vector<fs::path> exportFolders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) out.push_back(e.path());
    return out;
  }

  // Goes through exportWith so that a test can choose its own limit and stop token. The check for
  // left-over folders runs after success and failure alike and needs no waiting, since exportWith
  // deletes its folder before it returns.
  Result<void> run(const std::string& target, std::chrono::milliseconds limit = 30s, std::stop_token stop = {}) {
    auto r = internal::exportWith(stop, "<!doctype html><p>Rechnung</p>", target, limit);
    EXPECT_TRUE(exportFolders().empty()) << "the export folder was left behind";
    return r;
  }

  // Lies beside the export folder and not in it, so the pid can still be read after the export has
  // cleaned up.
  std::string pidFile() const { return (root_ / "pid").string(); }

  fs::path root_;
  // Optional, so that the overrides can begin in SetUp, once root_ exists, and end in TearDown
  // before it is removed.
  std::optional<EnvVar> tmpdir_, browser_, path_;
};

// ---- FindBrowser

struct FindCase {
  const char* label;
  // Files to make below the test folder ("a/chromium"); "-x" at the end leaves one not executable.
  std::vector<std::string> files;
  // BLV_BROWSER relative to the test folder; empty: unset.
  std::string env;
  // PATH entries relative to the test folder, "" standing for an empty entry.
  std::vector<std::string> path;
  // Expected result relative to the test folder; empty: no browser.
  std::string want;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.label; }

class FindBrowserCases : public BrowserTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindBrowserCases, TakesTheVariableThenThePreferredNameOnPath) {
  const auto& c = GetParam();
  for (std::string f : c.files) {
    // The marker is cut off before the file is made: "a/chromium-x" creates "a/chromium" without
    // execute permission.
    bool exec = !f.ends_with("-x");
    if (!exec) f.resize(f.size() - 2);
    // This is also how a case turns a browser name into a folder: the file "a/chromium/x" makes
    // "a/chromium" a directory, which isFile has to reject.
    fs::create_directories((root_ / f).parent_path());
    writeFile(root_ / f, "#!/bin/sh\n", exec ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::create_directories(root_ / "folder");
  // The test changes into this folder below, so it has to exist even for cases that put no file
  // there.
  fs::create_directories(root_ / "a");
  std::string path;
  for (std::size_t i = 0; i < c.path.size(); ++i) {
    if (i > 0) path += ':';
    // An empty entry adds nothing but its separator, so {"", "b"} gives a PATH that begins with a
    // colon.
    if (!c.path[i].empty()) path += (root_ / c.path[i]).string();
  }
  EnvVar pathVar("PATH", path);
  EnvVar browser("BLV_BROWSER", c.env.empty() ? std::nullopt : std::optional<std::string>((root_ / c.env).string()));
  // A browser in the current folder is never taken through an empty PATH entry.
  fs::path cwd = fs::current_path();
  fs::current_path(root_ / "a");
  auto got = FindBrowser();
  // The working directory belongs to the whole process. It is put back before the assertions,
  // because a failing ASSERT leaves the function at once.
  fs::current_path(cwd);
  if (c.want.empty()) {
    ASSERT_FALSE(got) << *got;
    EXPECT_TRUE(got.error().Is(ErrNoBrowser()));
  } else {
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, (root_ / c.want).string());
  }
}

// In "preference before path order" the folder with chromium is searched first, yet google-chrome
// wins because its name is tried in all folders before the next name. In the first case
// "mine/browser-x" makes a file without execute permission, and it is still taken: the variable
// only has to name a regular file, while a hit on PATH must be executable too.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindBrowserCases,
    ::testing::Values(
        FindCase{"variable naming a file", {"a/chromium", "mine/browser-x"}, "mine/browser", {"a"}, "mine/browser"},
        FindCase{"variable naming a folder is ignored", {"b/chromium"}, "folder", {"a", "b"}, "b/chromium"},
        FindCase{"variable naming a missing file is ignored", {"b/chromium"}, "gone", {"a", "b"}, "b/chromium"},
        FindCase{"preference before path order", {"a/chromium", "c/google-chrome"}, "", {"a", "b", "c"},
                 "c/google-chrome"},
        FindCase{"edge first", {"a/chromium", "b/google-chrome", "c/microsoft-edge"}, "", {"a", "b", "c"},
                 "c/microsoft-edge"},
        FindCase{"only chrome", {"b/google-chrome"}, "", {"a", "b"}, "b/google-chrome"},
        FindCase{"not executable is skipped", {"a/chromium-x", "b/chromium"}, "", {"a", "b"}, "b/chromium"},
        FindCase{"a folder of that name is skipped", {"a/chromium/x", "b/chromium"}, "", {"a", "b"}, "b/chromium"},
        FindCase{"nothing", {}, "", {"a", "b"}, ""},
        FindCase{"empty entry does not mean the current folder", {"a/chromium"}, "", {"", "b"}, ""}));

TEST_F(BrowserTest, NoBrowserIsOneSentinelTranslatedWhenShown) {
  // The bin folder is empty, so a browser installed on the machine cannot be found.
  EnvVar path("PATH", (root_ / "bin").string());
  auto got = FindBrowser();
  ASSERT_FALSE(got);
  Error wrapped("PDF konnte nicht erzeugt werden", got.error());
  EXPECT_EQ(got.error().Message(), "kein Chromium-Browser für den PDF-Export gefunden");
  // The same error object now gives the English text, which shows that the message is looked up on
  // reading and not stored when the error is made.
  i18n::SetUI("en");
  EXPECT_EQ(got.error().Message(), "no Chromium browser found for PDF export");
  EXPECT_TRUE(wrapped.Is(ErrNoBrowser()));
  // exportWith stops at FindBrowser here and passes the error on, so callers of an export can
  // recognise the sentinel as well.
  auto exported = run((root_ / "out.pdf").string());
  ASSERT_FALSE(exported);
  EXPECT_TRUE(exported.error().Is(ErrNoBrowser()));
}

// ---- Export with fake browsers

TEST_F(BrowserTest, StartsTheBrowserWithTheFixedArgumentsInAPrivateFolder) {
  // Both records are kept outside the export folder, which no longer exists when they are read.
  const fs::path args = root_ / "args", page = root_ / "page";
  // The script writes one argument per line, copies the page and appends the octal mode of the
  // page file, hence the "600" at the end of the expected text. In the shell's printf, "%%" stands
  // for one percent sign.
  fake("for a in \"$@\"; do echo \"$a\"; done > " + args.string() + "\n" +
       "cp \"$dir/beleg.html\" " + page.string() + "\n" +
       "stat -c %a \"$dir/beleg.html\" >> " + page.string() + "\n" +
       "printf '%%PDF-1.7\\n%%fake\\n' > \"$out\"");
  const fs::path target = root_ / "out.pdf";
  // The old content shows that a successful export replaces an existing file.
  writeFile(target, "old");
  ASSERT_TRUE(run(target.string()));
  EXPECT_EQ(ReadFile(target), "%PDF-1.7\n%fake\n");
  EXPECT_EQ(ReadFile(page), "<!doctype html><p>Rechnung</p>600\n");

  std::vector<std::string> got;
  std::ifstream in(args);
  for (std::string line; std::getline(in, line);) got.push_back(line);
  // The command line has 13 entries, but "$@" leaves out the program itself. The assertion also
  // guards the access to got[0] below.
  ASSERT_EQ(got.size(), 12u);
  // The folder's name is random, so it is taken from the profile argument. The expected list is
  // then built from it, which proves that profile, PDF and page share one folder.
  const std::string profile = got[0].substr(std::string("--user-data-dir=").size());
  const fs::path folder = fs::path(profile).parent_path();
  EXPECT_EQ(folder.parent_path(), root_ / "tmp");
  EXPECT_TRUE(folder.filename().string().starts_with("blv-pdf-")) << folder;
  const std::vector<std::string> want = {
      "--user-data-dir=" + (folder / "profil").string(),
      "--headless=new",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--no-pdf-header-footer",
      "--virtual-time-budget=10000",
      "--print-to-pdf=" + (folder / "beleg.pdf").string(),
      "file://" + (folder / "beleg.html").string(),
  };
  EXPECT_EQ(got, want);
}

struct FailCase {
  const char* label;
  std::string body;
  // The expected error text; "NAME" stands for the browser's file name.
  std::string want;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class ExportFailures : public BrowserTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ExportFailures, ReportTheBrowsersFailureAndLeaveTheTargetAlone) {
  const auto& c = GetParam();
  fake(c.body);
  const fs::path target = root_ / "out.pdf";
  // Without earlier content, the check at the end could not tell an untouched target from a
  // damaged one.
  writeFile(target, "old");
  auto r = run(target.string());
  ASSERT_FALSE(r);
  std::string want = c.want;
  // Replaces the first occurrence only, which is enough because no expected text names the browser
  // twice.
  if (auto at = want.find("NAME"); at != std::string::npos) want.replace(at, 4, "fake-browser");
  EXPECT_EQ(r.error().Message(), want);
  // Matters for the line of umlauts, where a cut inside a character would leave invalid UTF-8.
  EXPECT_TRUE(ValidUTF8(r.error().Message()));
  EXPECT_EQ(ReadFile(target), "old");
}

// "ä" takes two bytes in UTF-8, so this is 300 bytes long. The limit of 200 bytes falls right
// after the 100th character, and the expected text can be formed with a plain substr.
const std::string kLongUmlauts = [] {
  std::string s;
  for (int i = 0; i < 150; ++i) s += "ä";
  return s;
}();

// Bodies that end with code 0 get as far as checkPDF, while an exit code or a signal fails before
// it, at run->Ok(). The text for the silent crash ends in a space: the format has one before its
// last %s, and lastLine gives an empty string there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportFailures,
    ::testing::Values(
        FailCase{"writes nothing", "exit 0", "PDF-Export: der Chromium-Browser hat keine PDF-Datei erzeugt"},
        FailCase{"empty file", ": > \"$out\"", "PDF-Export: Ausgabe ist keine PDF-Datei"},
        FailCase{"four bytes", "printf '%%PDF' > \"$out\"", "PDF-Export: Ausgabe ist keine PDF-Datei"},
        FailCase{"not a PDF", "echo '<html>' > \"$out\"", "PDF-Export: Ausgabe ist keine PDF-Datei"},
        FailCase{"log line",
                 "printf 'erste Zeile\\nDruck fehlgeschlagen: Seite leer  \\n\\n' > \"$dir/browser.log\"",
                 "PDF-Export: der Chromium-Browser hat keine PDF-Datei erzeugt – NAME meldet: Druck fehlgeschlagen: Seite leer"},
        FailCase{"log line after a bad output",
                 "echo kaputt > \"$out\"; echo 'Abbruch' > \"$dir/browser.log\"",
                 "PDF-Export: Ausgabe ist keine PDF-Datei – NAME meldet: Abbruch"},
        FailCase{"blank log", "printf ' \\n\\t\\n' > \"$dir/browser.log\"", "PDF-Export: der Chromium-Browser hat keine PDF-Datei erzeugt"},
        FailCase{"exit code with the last line of standard error",
                 "printf 'Start\\nGPU: Gerät nicht verfügbar ✗\\n\\n' >&2; exit 3",
                 "PDF-Export mit NAME fehlgeschlagen: exit code 3 GPU: Gerät nicht verfügbar ✗"},
        FailCase{"long non-ASCII line cut on a character boundary",
                 "printf 'x\\n" + kLongUmlauts + "\\n' >&2; exit 1",
                 "PDF-Export mit NAME fehlgeschlagen: exit code 1 " + kLongUmlauts.substr(0, 200)},
        FailCase{"crash without a word", "kill -SEGV $$",
                 "PDF-Export mit NAME fehlgeschlagen: killed by signal 11 (Segmentation fault) "}));

TEST_F(BrowserTest, ABrowserThatCannotStartIsAFailureOfThatBrowser) {
  fs::path p = fake("exit 0");
  // The file still passes isFile, so the browser is found and the failure only appears on starting
  // it: the system reports the missing interpreter as "no such file".
  writeFile(p, "#!/nonexistent/interpreter\n", fs::perms::owner_all);
  auto r = run((root_ / "out.pdf").string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("PDF-Export mit fake-browser fehlgeschlagen: ")) << r.error().Message();
  // The message wraps the start error with %w, which keeps the cause and its code within a
  // caller's reach.
  ASSERT_NE(r.error().Cause(), nullptr);
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
}

TEST_F(BrowserTest, AHangingBrowserIsKilledWithItsWholeGroupAtTheLimit) {
  // The shell starts sleep in the background, records its pid and then waits, so two processes are
  // alive at the limit. If only the shell were killed, sleep would go on for up to 60 seconds and
  // expectGone would give up long before.
  fake("sleep 60 & echo $! > " + pidFile() + "; wait");
  // The limit must also leave the script time to write the pid file, since stoi throws on empty
  // text.
  auto r = run((root_ / "out.pdf").string(), 2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "PDF-Export: Zeitüberschreitung nach 2s");
  expectGone(std::stoi(ReadFile(pidFile())));
}

TEST_F(BrowserTest, CancellingEndsTheBrowserWithTheTimeLimitText) {
  fake("sleep 60 & echo $! > " + pidFile() + "; wait");
  std::stop_source stop;
  // Cancels once the browser has started its helper, however slowly the machine runs.
  std::thread canceller([&] {
    // Lies below the 30 s limit of the run, so that a stop request still ends it if the pid never
    // appears.
    const auto ceiling = std::chrono::steady_clock::now() + 25s;
    auto started = [&] {
      std::ifstream in(pidFile());
      std::string line;
      // When getline stops at a newline, eof is not set. This tells a completely written pid from
      // one that is only partly in the file.
      return std::getline(in, line) && !in.eof() && !line.empty();
    };
    while (!started() && std::chrono::steady_clock::now() < ceiling) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto r = run((root_ / "out.pdf").string(), 30s, stop.get_token());
  // Joined before the first ASSERT: leaving the function with a joinable std::thread would
  // terminate the whole test program.
  canceller.join();
  ASSERT_FALSE(r);
  // The text names the limit that was set, not the time that passed, because a stop request and
  // the time limit share one error.
  EXPECT_EQ(r.error().Message(), "PDF-Export: Zeitüberschreitung nach 30s");
  expectGone(std::stoi(ReadFile(pidFile())));
}

TEST_F(BrowserTest, TheDefaultLimitReadsOneMinuteThirtySeconds) {
  EXPECT_EQ(internal::kTimeLimit, 90s);
  // 90 seconds split into 1 minute and 30 seconds. The duration reads the same in both languages;
  // only the sentence around it is translated.
  EXPECT_EQ(internal::timedOut(internal::kTimeLimit).Message(), "PDF-Export: Zeitüberschreitung nach 1m30s");
  i18n::SetUI("en");
  EXPECT_EQ(internal::timedOut(internal::kTimeLimit).Message(), "PDF export: timed out after 1m30s");
}

TEST_F(BrowserTest, ABrowserThatLeavesAHelperHoldingStandardErrorReturnsAtItsOwnEnd) {
  // Without ending with the browser itself, this run would last until the 60 s limit and fail.
  fake("sleep 60 & echo $! > " + pidFile() + "\nprintf '%%PDF-1.7\\n' > \"$out\"; echo fertig >&2; exit 0");
  const fs::path target = root_ / "out.pdf";
  ASSERT_TRUE(run(target.string(), 60s));
  EXPECT_EQ(ReadFile(target), "%PDF-1.7\n");
  // The script does not wait for sleep, so the browser ends first. The helper must be gone as
  // well, which shows that a successful run also clears up the process group.
  expectGone(std::stoi(ReadFile(pidFile())));
}

TEST_F(BrowserTest, ATargetOnAnotherFileSystemIsReachedByCopying) {
  struct stat tmp{}, shm{};
  // rename works within one file system. With equal device numbers the copying branch of moveFile
  // would not run and the test would prove nothing, so it is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat((root_ / "tmp").c_str(), &tmp) != 0 || tmp.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not another file system here";
  }
  std::string dir = "/dev/shm/blv-browser-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const fs::path target = fs::path(dir) / "beleg kopiert.pdf";
  writeFile(target, "old");
  fake("printf '%%PDF-1.4\\nkopiert\\n' > \"$out\"");
  auto r = run(target.string());
  // Names and content are collected first, then the folder is deleted, and the assertions come
  // last. A failure therefore leaves nothing behind in /dev/shm.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::string content = ReadFile(target);
  fs::remove_all(dir);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(content, "%PDF-1.4\nkopiert\n");
  EXPECT_EQ(names, std::vector<std::string>{"beleg kopiert.pdf"}) << "no .blv-*.pdf left beside the target";
}

TEST_F(BrowserTest, ATargetThatCannotBeWrittenIsTheFileSystemsError) {
  fake("printf '%%PDF-1.4\\n' > \"$out\"");
  // The parent folder is missing, so rename fails and the copy fails after it. The error of the
  // copy is the one that arrives here.
  auto r = run((root_ / "missing" / "out.pdf").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
}

TEST_F(BrowserTest, ATemporaryFolderThatCannotBeMadeIsTheFileSystemsError) {
  fake("printf '%%PDF-1.4\\n' > \"$out\"");
  // temp_directory_path reports an error when TMPDIR does not name a directory, so the export ends
  // before a browser is started.
  EnvVar tmp("TMPDIR", (root_ / "no-such-folder").string());
  auto r = internal::exportWith({}, "<p>x</p>", (root_ / "out.pdf").string(), 30s);
  ASSERT_FALSE(r);
  // Only asks that a code is set; which one the standard library chooses is left open.
  EXPECT_TRUE(r.error().Code()) << r.error().Message();
  EXPECT_FALSE(fs::exists(root_ / "out.pdf"));
}

// ---- Helpers

TEST(BrowserHelpers, CheckPDFLooksAtTheFirstFiveBytes) {
  // These tests do not use the fixture, so the process id keeps the folders of parallel runs
  // apart.
  const fs::path dir = fs::temp_directory_path() / ("blv-checkpdf-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case { const char* name; std::string content; const char* want; };
  // An empty want means success. "%PDF-" alone passes because nothing after the first five bytes
  // is read, while "%PDF" is one byte short.
  const Case cases[] = {
      {"pdf17.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", ""},
      {"header-only.pdf", "%PDF-", ""},
      {"empty.pdf", "", "PDF-Export: Ausgabe ist keine PDF-Datei"},
      {"four.pdf", "%PDF", "PDF-Export: Ausgabe ist keine PDF-Datei"},
      {"html.pdf", "<html></html>", "PDF-Export: Ausgabe ist keine PDF-Datei"},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.content);
    auto r = internal::checkPDF((dir / c.name).string());
    EXPECT_EQ(r ? "" : r.error().Message(), c.want) << c.name;
  }
  auto missing = internal::checkPDF((dir / "none.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "PDF-Export: der Chromium-Browser hat keine PDF-Datei erzeugt");
  fs::remove_all(dir);
}

TEST(BrowserHelpers, LastLineIsTrimmedAndCutOnACharacterBoundary) {
  struct Case { std::string in, want; };
  const std::string a199(199, 'a');
  // The case ending in blank lines depends on trimming before the search for the newline:
  // otherwise the last line would be empty instead of "third". The 300 letters are cut to exactly
  // 200, as each takes one byte.
  const Case cases[] = {
      {"", ""},
      {"  \n\t ", ""},
      {"one line", "one line"},
      {"first\nsecond\r\nthird  \n\n", "third"},
      {"first\n  indented last", "  indented last"},  // only the whole text is trimmed
      {"x\n" + std::string(300, 'b'), std::string(200, 'b')},
      {a199 + "ä", a199},  // "ä" would straddle byte 200
      {"x\n" + a199 + "ä rest", a199},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::lastLine(c.in), c.want) << c.in;
}

TEST(BrowserHelpers, DurationsReadInHoursMinutesAndSeconds) {
  struct Case { std::chrono::milliseconds d; const char* want; };
  // 3723 s is 3600 + 2 * 60 + 3. Seconds are printed even when they are zero, as in "1m0s", and a
  // negative value is handled as a sign followed by the positive duration.
  const Case cases[] = {{0ms, "0s"}, {500ms, "500ms"}, {2s, "2s"}, {90s, "1m30s"}, {1500ms, "1.5s"},
                        {60s, "1m0s"}, {3600s, "1h0m0s"}, {3723s, "1h2m3s"}, {-2s, "-2s"}};
  for (const auto& c : cases) EXPECT_EQ(internal::durationText(c.d), c.want) << c.d.count();
}

TEST(BrowserHelpers, FileURLEncodesThePath) {
  EXPECT_EQ(internal::fileURL("/tmp/blv-pdf-1/beleg.html"), "file:///tmp/blv-pdf-1/beleg.html");
  // "ä" becomes two escapes, one for each of its UTF-8 bytes. The percent sign has to be encoded
  // too, or the browser would take it for the start of an escape.
  EXPECT_EQ(internal::fileURL("/tmp/x y/ä#?%.html"), "file:///tmp/x%20y/%C3%A4%23%3F%25.html");
  // A relative path just gets a leading slash; it is not resolved against the working directory.
  EXPECT_EQ(internal::fileURL("relative/a.html"), "file:///relative/a.html");
}

TEST(BrowserHelpers, RemoveAllDeletesTheFolderWithEverythingInIt) {
  const fs::path dir = fs::temp_directory_path() / ("blv-removeall-" + std::to_string(::getpid()));
  // Two nested levels with a file at the bottom check that the removal goes all the way down.
  fs::create_directories(dir / "profil" / "Default");
  writeFile(dir / "profil" / "Default" / "Preferences", "{}");
  writeFile(dir / "beleg.pdf", "%PDF-");
  internal::removeAll(dir.string());
  EXPECT_FALSE(fs::exists(dir));
  internal::removeAll(dir.string());  // already gone: nothing to do
}

// ---- The real browser

// Runs a tool and returns its output; empty when it fails.
std::string tool(const std::vector<std::string>& argv) {
  auto r = platform::Run(argv, "", {60s, 0, 16 << 20});
  // GoogleTest's ASSERT macros need a function returning void, so the failure is only recorded
  // here. The empty result then makes the caller's searches in the text fail too.
  EXPECT_TRUE(r && r->Ok()) << argv[0] << ": " << (r ? r->Describe({}) : r.error().Message());
  return r && r->Ok() ? r->Out : std::string();
}

TEST_F(BrowserTest, DebianChromiumPrintsADocumentPageToA4) {
  for (const char* needed : {"/usr/bin/chromium", "/usr/bin/pdfinfo", "/usr/bin/pdftotext"}) {
    if (!fs::exists(needed)) GTEST_SKIP() << needed << " is not installed";
  }
  // The test launcher adds --no-sandbox when the tests run as root.
  EnvVar browser("BLV_BROWSER", std::string(BLV_SOURCE_DIR) + "/src/pdfexport/browser_test_chromium.sh");
  model::Document doc = testsupport::DocBuilder(model::Kind::Invoice)
                            .Number("RE-2025-4711")
                            .Issued("2025-03-03")
                            .Currency("EUR")
                            .Seller(testsupport::Company("Nordlicht Technik GmbH", "Hafenstraße 12", "20457", "Hamburg"))
                            .Buyer(testsupport::Company("Stadtwerke Linz", "Hauptplatz 1", "4020", "Linz", "AT"))
                            .Line(testsupport::Item("1", "Wartung Lüftungsanlage", "6", "HUR", "95", "19"))
                            .Totalled()
                            .Build();
  render::Options opt;
  opt.Lang = "de";
  auto page = render::HTML(doc, opt);
  ASSERT_TRUE(page) << page.error().Message();

  const fs::path target = root_ / "beleg.pdf";
  auto r = Export({}, *page, target.string());
  // Export is called directly and not through run(), so the check for left-over folders is
  // repeated. It stands before the ASSERT so that it also runs after a failed export.
  EXPECT_TRUE(exportFolders().empty());
  ASSERT_TRUE(r) << r.error().Message();
  // With a page range, pdfinfo prints one size line for each page instead of a single one for the
  // document.
  std::string info = tool({"/usr/bin/pdfinfo", "-f", "1", "-l", "99", target.string()});
  EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
  std::size_t pages = 0;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    // Keeps lines such as "Page    1 size: 595 x 842 pts (A4)". The line "Pages:" has no space
    // after "Page" and is passed over.
    if (!line.starts_with("Page ") || line.find(" size:") == std::string::npos) continue;
    ++pages;
    EXPECT_NE(line.find("(A4)"), std::string::npos) << line;
  }
  // If no line matched, the loop would have checked no size at all and passed silently.
  EXPECT_GE(pages, 1u);
  // The final "-" sends the text to standard output. Finding the invoice number there shows that
  // the document itself was printed, and as text, not a blank page or an error page.
  std::string text = tool({"/usr/bin/pdftotext", "-layout", target.string(), "-"});
  EXPECT_NE(text.find("RE-2025-4711"), std::string::npos) << text;
}

}  // namespace
}  // namespace blv::pdfexport
