/*
 * Checks the Thunderbird search and the compose start without needing an installed client. The
 * pure functions are compared against tables of inputs and exact results, with place() standing in
 * for the environment. The ThunderbirdFiles fixture adds a scratch folder per process, in which
 * the tests build install trees and a shell script that plays the client. That script leaves its
 * arguments and process id in files, and the test polls for them because the start is detached.
 */
#include "mail/thunderbird.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "i18n/i18n.h"
#include "mail/internal.h"
#include "testsupport/golden.h"

namespace blv::mail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One call of ComposeArg and the exact string it must give; name only labels a failure.
struct ComposeCase {
  std::string name;
  std::vector<std::string> to, cc;
  std::string subject, body;
  std::vector<std::string> files;
  std::string arg;
};

// The third case covers the quoting rules together: the subject's line break and indentation
// shrink to one space, the body's line break stays, inner apostrophes become U+2019, and the comma
// in a file name is encoded while the one between two URLs is not.
TEST(Thunderbird, ComposeArgumentHoldsEachItemQuotedInItsOrder) {
  const std::vector<ComposeCase> cases = {
      {"two To, no Cc, no attachments", {"a@x.example", "b@x.example"}, {}, "Rechnung 7", "Hallo", {},
       "to='a@x.example,b@x.example',subject='Rechnung 7',body='Hallo',format=2"},
      {"Cc and an attachment", {"a@x.example"}, {"c@x.example"}, "R", "B", {"/tmp/R 1.pdf"},
       "to='a@x.example',cc='c@x.example',subject='R',body='B',format=2,attachment='file:///tmp/R%201.pdf'"},
      {"apostrophes, two-line body, commas and quotes kept", {"a@x.example"}, {}, "Müller's Rechnung,\n  \"Nr. 7\"",
       "Zeile 1,\nZeile 2 'zitiert'", {"/a/b,c.pdf", "/a/d.xml"},
       "to='a@x.example',subject='Müller\u2019s Rechnung, \"Nr. 7\"',body='Zeile 1,\nZeile 2 \u2019zitiert\u2019',"
       "format=2,attachment='file:///a/b%2Cc.pdf,file:///a/d.xml'"},
      {"nothing but the fixed items", {}, {}, "", "", {}, "subject='',body='',format=2"},
  };
  for (const ComposeCase& c : cases)
    EXPECT_EQ(ComposeArg(c.to, c.cc, c.subject, c.body, c.files), c.arg) << c.name;
}

// The apostrophe must come out as %27: ComposeArg would otherwise replace it with U+2019 and the
// URL would name another file. A relative path merely gets a leading slash and is not resolved
// against the working folder.
TEST(Thunderbird, FileURLsEncodeEverythingButTheURLPathCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/Rechnung 1,2.pdf", "file:///home/u/Rechnung%201%2C2.pdf"},
      {"/home/u/a\\b.pdf", "file:///home/u/a%5Cb.pdf"},
      {"/tmp/Müller's #1?.pdf", "file:///tmp/M%C3%BCller%27s%20%231%3F.pdf"},
      {"/tmp/-_.~$&+/:;=@x", "file:///tmp/-_.~$&+/:;=@x"},
      {"/tmp/100%.pdf", "file:///tmp/100%25.pdf"},
      {"relative/x.pdf", "file:///relative/x.pdf"},
      {"/tmp/line\nbreak", "file:///tmp/line%0Abreak"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(fileURL(path), url) << path;
}

// The lambda holds its own copy of env, so the SearchPlace stays valid after this function
// returns. An unknown name gives an empty string, as the real lookup does for an unset variable.
SearchPlace place(std::map<std::string, std::string> env, std::string root = "") {
  return SearchPlace{[env](const char* name) {
                       auto it = env.find(name);
                       return it == env.end() ? std::string() : it->second;
                     },
                     std::move(root)};
}

// In the first case "bin", the empty entry and "./x" are dropped from PATH, and "/opt/tb/" does
// not get a second slash. In the last case there is no home and PATH holds two empty entries, so
// only the fixed paths remain.
TEST(Thunderbird, CandidatesAreTheInstallFoldersFlatpakSnapThenAbsolutePathFolders) {
  const std::vector<std::string> fixed = {"/usr/bin/thunderbird", "/usr/lib/thunderbird/thunderbird",
                                          "/opt/thunderbird/thunderbird", "/snap/bin/thunderbird",
                                          "/var/lib/flatpak/exports/bin/org.mozilla.Thunderbird"};
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> more;
  };
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}, {"PATH", "/usr/local/bin:bin::./x:/opt/tb/"}},
       {"/home/u/.local/share/flatpak/exports/bin/org.mozilla.Thunderbird", "/usr/local/bin/thunderbird",
        "/opt/tb/thunderbird"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}},
       {"/data/flatpak/exports/bin/org.mozilla.Thunderbird"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}},
       {"/home/u/.local/share/flatpak/exports/bin/org.mozilla.Thunderbird"}},
      {{{"PATH", ":"}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = fixed;
    want.insert(want.end(), c.more.begin(), c.more.end());
    EXPECT_EQ(thunderbirdCandidates(place(c.env)), want);
  }
}

// Gives each test an empty folder and the German interface language, and restores both afterwards,
// since the language is shared by the whole process.
class ThunderbirdFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("blv-thunderbird-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    i18n::SetUI("de");
  }
  void TearDown() override {
    fs::remove_all(root_);
    i18n::SetUI("de");
  }
  // Creates the parent folders too and returns the full path. Without executable the file gets
  // read and write permission for the owner only, so the X_OK check fails.
  std::string file(const std::string& rel, const std::string& text, bool executable) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p.string();
  }
  fs::path root_;
};

TEST_F(ThunderbirdFiles, SearchTakesTheFirstExecutableFileOrTheConfiguredPathAlone) {
  std::string bin = file("usr/bin/thunderbird", "#!/bin/sh\n", false);  // not executable: passed over
  fs::create_directories(root_ / "usr/lib/thunderbird/thunderbird");      // a folder: passed over
  std::string opt = file("opt/thunderbird/thunderbird", "#!/bin/sh\n", true);
  std::string onPath = file("path/thunderbird", "#!/bin/sh\n", true);
  // The root moves the fixed install paths into the scratch folder, so a Thunderbird on the
  // machine cannot be found. PATH needs the full folder because the root is not applied to it.
  auto env = place({{"PATH", (root_ / "path").string()}}, root_.string());

  auto found = findThunderbird("", env);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, opt);
  // With the file under opt gone, no fixed path matches and the search must reach PATH.
  fs::remove(opt);
  EXPECT_EQ(findThunderbird("", env).value_or(""), onPath);
  // A configured path is used alone, also when Thunderbird is installed elsewhere.
  EXPECT_EQ(findThunderbird(bin, env).value_or(""), bin);
  auto missing = findThunderbird((root_ / "nowhere/thunderbird").string(), env);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrThunderbirdNotFound()));
  // A folder as configured path is refused, because only a regular file is accepted.
  EXPECT_FALSE(findThunderbird(root_.string(), env));
  fs::remove(onPath);
  auto none = findThunderbird("", env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(),
            "Thunderbird wurde nicht gefunden – Pfad in den Einstellungen angeben oder Versand per SMTP wählen");
  // The same error value reads in the language current when it is shown.
  i18n::SetUI("en");
  EXPECT_EQ(none.error().Message(), "Thunderbird was not found – enter its path in the settings or choose sending by SMTP");
}

TEST_F(ThunderbirdFiles, ComposeStartsTheClientWithTheComposeArgumentAndDoesNotWait) {
  fs::path args = root_ / "args";
  // The fake records its id and arguments (NUL-separated), then stays a while.
  std::string fake = file("bin/thunderbird",
                          "#!/bin/sh\n"
                          "printf '%s\\0' \"$@\" > \"" + (root_ / "args.tmp").string() + "\"\n"
                          "echo $$ > \"" + (root_ / "pid").string() + "\"\n"
                          "mv \"" + (root_ / "args.tmp").string() + "\" \"" + args.string() + "\"\n"
                          "exec sleep 1\n",
                          true);
  const std::vector<std::string> to = {"a@x.example", "b@x.example"};
  const std::vector<std::string> files = {"/home/u/Rechnung 1,2.pdf"};
  auto began = std::chrono::steady_clock::now();
  auto started = ComposeThunderbird(fake, to, {}, "Müller's Rechnung", "Zeile 1\nZeile 2", files);
  ASSERT_TRUE(started) << started.error().Message();
  // The fake lives for at least one second, so returning within 900 ms shows that the call did not
  // wait for its end.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
  // The script renames args.tmp to args as its last step before sleeping. Once args exists, it is
  // complete and the pid file has been written. The loop gives up after about five seconds.
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(10ms);
  std::string got = testsupport::ReadFile(args);
  // The NUL is added as a char, because a string literal converted to std::string would end at it.
  std::string want = std::string("-compose") + '\0' +
                     "to='a@x.example,b@x.example',subject='Müller\u2019s Rechnung',body='Zeile 1\nZeile 2',format=2,"
                     "attachment='file:///home/u/Rechnung%201%2C2.pdf'" +
                     '\0';
  EXPECT_EQ(got, want);
  std::string pid = testsupport::ReadFile(root_ / "pid");
  pid = pid.substr(0, pid.find('\n'));
  ASSERT_FALSE(pid.empty());
  bool gone = false;
  // exec keeps the shell's process id for sleep, so the recorded id covers the fake's whole life.
  // A process that has ended but was not reaped keeps its entry in /proc, so the entry vanishes
  // only after someone has collected it.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !fs::exists("/proc/" + pid);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the client's process " << pid << " was left as a zombie";

  // A path without a folder names the file in the working folder, never one on PATH.
  fs::remove(args);
  // args is removed first, so that its return proves a second start. The old working folder is set
  // again before the assertion, which could otherwise leave the test inside a folder that TearDown
  // deletes.
  auto cwd = fs::current_path();
  fs::current_path(root_ / "bin");
  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto relative = ComposeThunderbird("thunderbird", to, {}, "", "", {});
  fs::current_path(cwd);
  ASSERT_TRUE(relative) << relative.error().Message();
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(args));

  // A program that cannot be started is reported by the call itself, with the system's error code,
  // although the client runs detached.
  auto failed = ComposeThunderbird((root_ / "missing").string(), to, {}, "", "", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Code().value(), ENOENT);
}

}  // namespace
}  // namespace blv::mail
