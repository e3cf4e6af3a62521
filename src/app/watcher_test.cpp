/*
 * Drives a Watcher over a real temporary folder and checks which files it handles, where they end
 * up and what its events say. Many tests use pass(), which runs one Scan on the test's own thread
 * with the settings in w and the memory in seen; a new file needs two passes, as the first only
 * notes its size. Replaceable Hooks let a test fake a printer or interfere just before a real
 * step. The last two tests go through Restart and Stop, which take their settings from store, not
 * from w.
 */
#include "app/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/mail_fixture.h"
#include "app/test_support.h"
#include "applog/applog.h"
#include "testsupport/log_capture.h"

namespace blv::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class WatcherTest : public CoreFixture {
 public:
  void SetUp() override {
    CoreFixture::SetUp();
    watched = dir / "eingang";
    fs::create_directories(watched);
    w.Enabled = true;
    w.Dir = watched;
    w.Action = "open";
    w.MoveDone = true;
    w.Interval = 30;
    watcher = std::make_unique<Watcher>(core, [this](const WatchEvent& ev) {
      // After Restart the callback runs on the watcher's task and not on the test's thread, so the
      // append takes mu.
      std::lock_guard lock(mu);
      events.push_back(ev);
    });
  }
  void TearDown() override {
    // The watcher works on core and its callback writes into this fixture, so it goes before the
    // base class tears down its part.
    watcher.reset();
    CoreFixture::TearDown();
  }

  // One pass; the events it gave.
  std::vector<WatchEvent> pass() {
    {
      // This lock is released before Scan because the callback takes mu itself; std::mutex is not
      // recursive, so holding it across the call would hang the test.
      std::lock_guard lock(mu);
      events.clear();
    }
    watcher->Scan({}, w, seen);
    std::lock_guard lock(mu);
    return events;
  }
  // The file names of a pass's events, relative to the watched folder.
  std::vector<std::string> handled() {
    std::vector<std::string> out;
    for (const WatchEvent& ev : pass()) out.push_back(fs::relative(ev.File, watched).string());
    return out;
  }
  std::string file(const std::string& name, const std::string& content) {
    std::string p = (fs::path(watched) / name).string();
    fs::create_directories(fs::path(p).parent_path());
    WriteText(p, content);
    return p;
  }

  std::string watched;
  settings::Watch w;
  // What Scan remembers between passes. A test that empties the folder to start again must clear
  // this too, or names from the earlier round would count as known.
  Watcher::Seen seen;
  std::mutex mu;
  std::vector<WatchEvent> events;
  std::unique_ptr<Watcher> watcher;
};

using Names = std::vector<std::string>;

TEST_F(WatcherTest, EventJsonHasAllFiveKeysInOrder) {
  // ordered_json keeps the insertion order where plain json would sort the keys, so comparing the
  // dumped text checks the order as well. Empty strings and false must still be written out.
  nlohmann::ordered_json j = WatchEvent{"/a/b.xml", "", "", true, false};
  EXPECT_EQ(j.dump(), R"({"file":"/a/b.xml","pdf":"","error":"","open":true,"printed":false})");
}

// Each case: what happens before each pass, and which files that pass handles (paths in the
// watched folder after the move).
struct Step {
  // May be null: the folder is left as it is and the pass sees the same state again.
  std::function<void(WatcherTest&)> before;
  Names handled;
};
struct Case {
  const char* name;
  bool move;
  std::vector<Step> steps;
};

const std::string kInvoice = RichInvoice();

// The first pass over a new file expects nothing, as there is no earlier size to compare with. In
// the slow copy the size goes from 100 to 2000 to the full length, so passes two and three see a
// change and only the fourth, with nothing touched, handles the file. Later cases pin down when a
// name is forgotten: after a move or once a pass finds it gone, but not when the whole folder is
// missing for one pass.
const Case kCases[] = {
    {"a file copied in slowly is handled once two passes see one size",
     true,
     {{[](WatcherTest& t) { t.file("a.xml", kInvoice.substr(0, 100)); }, {}},
      {[](WatcherTest& t) { t.file("a.xml", kInvoice.substr(0, 2000)); }, {}},
      {[](WatcherTest& t) { t.file("a.xml", kInvoice); }, {}},
      {nullptr, {"verarbeitet/a.xml"}}}},
    {"an empty file is handled like any other, and fails",
     true,
     {{[](WatcherTest& t) { t.file("leer.pdf", ""); }, {}}, {nullptr, {"nicht verarbeitet/leer.pdf"}}}},
    {"hidden, temporary, foreign names and sub-folders are ignored",
     true,
     {{[](WatcherTest& t) {
         t.file(".a.xml", kInvoice);
         t.file("~b.xml", kInvoice);
         t.file("c.txt", kInvoice);
         t.file("verarbeitet/d.xml", kInvoice);
         t.file("nicht verarbeitet/e.xml", kInvoice);
         fs::create_directories(fs::path(t.watched) / "ordner.xml");
       },
       {}},
      {nullptr, {}}}},
    {"entries are handled in byte order, extensions in any case",
     true,
     {{[](WatcherTest& t) {
         // Upper case sorts before lower case by byte: B is 0x42, a is 0x61 and b is 0x62, which
         // gives B.xml, a.Xml, b.XML.
         t.file("b.XML", kInvoice);
         t.file("B.xml", kInvoice);
         t.file("a.Xml", kInvoice);
       },
       {}},
      {nullptr, {"verarbeitet/B.xml", "verarbeitet/a.Xml", "verarbeitet/b.XML"}}}},
    {"a name taken in the target folder moves under the first free number",
     true,
     {{[](WatcherTest& t) {
         // Numbering starts at 2: a.xml and a (2).xml are taken, so the moved file becomes a
         // (3).xml.
         t.file("verarbeitet/a.xml", "alt");
         t.file("verarbeitet/a (2).xml", "alt");
         t.file("a.xml", kInvoice);
       },
       {}},
      {nullptr, {"verarbeitet/a (3).xml"}}}},
    {"a reused name after a move is a new file",
     true,
     {{[](WatcherTest& t) { t.file("scan.xml", kInvoice); }, {}},
      {nullptr, {"verarbeitet/scan.xml"}},
      {[](WatcherTest& t) { t.file("scan.xml", kInvoice); }, {}},
      {nullptr, {"verarbeitet/scan (2).xml"}}}},
    {"a reused name already there at the pass after the move",
     true,
     {{[](WatcherTest& t) { t.file("scan.xml", kInvoice); }, {}},
      {[](WatcherTest&) {}, {"verarbeitet/scan.xml"}},
      {[](WatcherTest& t) { t.file("scan.xml", kInvoice + " "); }, {}},
      {nullptr, {"verarbeitet/scan (2).xml"}}}},
    {"without moving, a handled file that stays is not handled again, changed or not",
     false,
     {{[](WatcherTest& t) { t.file("a.xml", kInvoice); }, {}},
      {nullptr, {"a.xml"}},
      {nullptr, {}},
      {[](WatcherTest& t) { t.file("a.xml", kInvoice + "\n<!-- mehr -->"); }, {}},
      {nullptr, {}}}},
    {"without moving, a file removed by hand and brought back is handled",
     false,
     {{[](WatcherTest& t) { t.file("a.xml", kInvoice); }, {}},
      {nullptr, {"a.xml"}},
      {[](WatcherTest& t) { fs::remove(fs::path(t.watched) / "a.xml"); }, {}},
      {[](WatcherTest& t) { t.file("a.xml", kInvoice); }, {}},
      {nullptr, {"a.xml"}}}},
    {"the folder renamed away for one pass and back drops nothing",
     false,
     {{[](WatcherTest& t) { t.file("a.xml", kInvoice); }, {}},
      {nullptr, {"a.xml"}},
      {[](WatcherTest& t) { fs::rename(t.watched, t.watched + "-weg"); }, {}},
      {[](WatcherTest& t) { fs::rename(t.watched + "-weg", t.watched); }, {}},
      {nullptr, {}}}},
};

TEST_F(WatcherTest, ScanHandlesEachStableFileOnceByTheSeenRule) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Folder and memory are emptied together; several cases use a.xml, which would otherwise be
    // taken for one handled before.
    fs::remove_all(watched);
    fs::create_directories(watched);
    seen.clear();
    w.MoveDone = c.move;
    int n = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("pass " + std::to_string(++n));
      if (s.before) s.before(*this);
      EXPECT_EQ(handled(), s.handled);
    }
  }
}

TEST_F(WatcherTest, OpenActionReportsReadableFilesAndTheFriendlyErrorOfOthers) {
  file("gut.xml", kInvoice);
  file("kaputt.xml", "<nicht");
  // The first pass only notes the sizes; the events come from the second, in byte order, so
  // gut.xml is evs[0] and kaputt.xml is evs[1].
  pass();
  auto evs = pass();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_TRUE(evs[0].Open);
  EXPECT_TRUE(evs[0].Error.empty()) << evs[0].Error;
  EXPECT_EQ(evs[0].File, (fs::path(watched) / "verarbeitet" / "gut.xml").string());
  EXPECT_FALSE(evs[1].Open);
  EXPECT_EQ(evs[1].Error.rfind("kaputt.xml ", 0), 0u) << evs[1].Error;
  EXPECT_EQ(evs[1].File, (fs::path(watched) / "nicht verarbeitet" / "kaputt.xml").string());
  EXPECT_EQ(fs::status(fs::path(watched) / "verarbeitet").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

TEST_F(WatcherTest, PrintAndArchiveActionsReadRecordAndPrintThroughTheCore) {
  std::vector<std::string> titles;
  bool failPrint = false;
  watcher->Hooks.Print = [&](std::stop_token, const entry&, const std::string& title) {
    titles.push_back(title);
    return failPrint ? PrintResult{0, Error("Drucker aus")} : PrintResult{1, std::nullopt};
  };
  // A plain file where a parent folder is needed: blocker/pdf cannot be created, which makes the
  // archive step fail without changing any permissions.
  const std::string blocker = put("kein-ordner", "x");
  // Hides the Case of the scan table above. The rows also fix the order of steps: in archiveprint
  // a failed PDF means nothing is printed, and each row with an error ends in "nicht verarbeitet".
  struct Case {
    const char* action;
    std::string file;
    bool pdfFails;
    bool failPrint;
    bool printed;
    bool pdf;
    std::string error;  // start of the error text
    std::string movedTo;
  } cases[] = {
      {"print", "a.xml", false, false, true, false, "", "verarbeitet"},
      {"archive", "a.xml", false, false, false, true, "", "verarbeitet"},
      {"archiveprint", "a.xml", false, false, true, true, "", "verarbeitet"},
      {"archiveprint", "a.xml", true, false, false, false, "Ordner ", "nicht verarbeitet"},
      {"print", "a.xml", false, true, false, false, "Drucken: Drucker aus", "nicht verarbeitet"},
      {"print", "kaputt.pdf", false, false, false, false, "kaputt.pdf ", "nicht verarbeitet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.file + (c.pdfFails ? " without PDF folder" : ""));
    fs::remove_all(watched);
    fs::create_directories(watched);
    seen.clear();
    titles.clear();
    failPrint = c.failPrint;
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.PDFBaseDir = c.pdfFails ? blocker + "/pdf" : (dir / "pdf");
    }));
    w.Action = c.action;
    file(c.file, c.file.ends_with(".xml") ? kInvoice : "%PDF-1.4 kaputt");
    EXPECT_TRUE(pass().empty());
    auto evs = pass();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].Printed, c.printed);
    EXPECT_EQ(!evs[0].PDF.empty() && fs::exists(evs[0].PDF), c.pdf) << evs[0].PDF;
    // An empty expected error is a prefix of every text, so this check alone would accept any
    // message; the next one requires error text exactly when the row expects it.
    EXPECT_EQ(evs[0].Error.rfind(c.error, 0), 0u) << evs[0].Error;
    EXPECT_EQ(c.error.empty(), evs[0].Error.empty()) << evs[0].Error;
    EXPECT_EQ(evs[0].File, (fs::path(watched) / c.movedTo / c.file).string());
    EXPECT_FALSE(evs[0].Open);
    if (c.printed || c.failPrint) EXPECT_EQ(titles, std::vector<std::string>{"Eingangsordner"});
    if (c.pdfFails) EXPECT_TRUE(titles.empty());
  }
}

TEST_F(WatcherTest, ALinkToAFileOutsideIsNeitherReadNorArchivedNorMovedAndLoggedOnce) {
  // Lies outside the watched folder. A write or chmod that followed the link would show in its
  // time or mode, which are compared in each round.
  const std::string secret = put("geheim/x.xml", kInvoice);
  ::chmod(secret.c_str(), 0600);
  const auto secretTime = fs::last_write_time(secret);
  std::vector<std::string> read;
  auto realRead = watcher->Hooks.Read;
  watcher->Hooks.Read = [&](std::stop_token stop, const std::string& path, bool pdf) {
    read.push_back(path);
    return realRead(stop, path, pdf);
  };
  ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.PDFBaseDir = dir / "pdf"; }));
  for (const char* action : {"open", "archive"}) {
    SCOPED_TRACE(action);
    fs::remove_all(watched);
    fs::remove_all(dir / "pdf");
    fs::create_directories(watched);
    seen.clear();
    read.clear();
    w.Action = action;
    w.MoveDone = true;
    const fs::path link = fs::path(watched) / "leak.xml";
    fs::create_symlink(secret, link);
    fs::create_symlink(dir / "geheim", fs::path(watched) / "ordner.pdf");
    file("echt.xml", kInvoice);

    auto log = std::make_shared<testsupport::LogCapture>();
    applog::SetOutput(log);
    // The three passes note the file, handle it and then find nothing new. The third also shows
    // that the links, which are still there, are not logged again.
    EXPECT_TRUE(pass().empty());
    auto evs = pass();
    EXPECT_TRUE(pass().empty());
    // Standard error is restored before the next ASSERT, which could leave the test early with the
    // capture still installed.
    applog::SetOutput(nullptr);

    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].File, (fs::path(watched) / "verarbeitet" / "echt.xml").string());
    for (const std::string& p : read) EXPECT_EQ(fs::path(p).filename(), "echt.xml");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(fs::path(watched) / "verarbeitet" / "leak.xml"));
    EXPECT_FALSE(fs::exists(fs::path(watched) / "nicht verarbeitet"));
    EXPECT_EQ(fs::last_write_time(secret), secretTime);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Only the real file's PDF is written.
    std::size_t pdfs = 0;
    if (fs::exists(dir / "pdf")) {
      for (const auto& e : fs::recursive_directory_iterator(dir / "pdf")) pdfs += e.is_regular_file();
    }
    EXPECT_EQ(pdfs, std::string(action) == "open" ? 0u : 1u);
    const std::string text = log->Text();
    for (const char* name : {"leak.xml", "ordner.pdf"}) {
      const std::string said = std::string("Eingangsordner: ") + name + " ist ein symbolischer Verweis und bleibt liegen";
      const std::size_t at = text.find(said);
      EXPECT_NE(at, std::string::npos) << text;
      // If the first search failed, at + 1 wraps from npos to 0 and this search fails as well, so
      // a missing line is reported by the check above and not here.
      EXPECT_EQ(text.find(said, at + 1), std::string::npos) << "logged once: " << text;
    }
  }
}

TEST_F(WatcherTest, AFileSwappedForALinkAfterItWasExaminedIsNotReadThroughTheLink) {
  core->Inbox = dir / "Posteingang";
  ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.PDFBaseDir = dir / "pdf"; }));
  w.Action = "archive";
  const std::string secretInvoice = put("geheim/x.xml", kInvoice);
  // The mail behind the link carries a full invoice, so following the link would leave a document
  // in the inbox and not merely fail to parse.
  const std::string secretMail =
      put("geheim/x.eml", testing::EML("a@example.com", "Rechnung", {{"r.xml", "application/xml", kInvoice}}));
  // Each real step of the core meets a link where the examined file was.
  auto swap = [](const std::string& path, const std::string& target) {
    fs::remove(path);
    fs::create_symlink(target, path);
  };
  auto realRead = watcher->Hooks.Read;
  // The swap happens inside the hook, after Scan has examined the entry and just before the real
  // read, so the real step has to notice the link itself.
  watcher->Hooks.Read = [&](std::stop_token stop, const std::string& path, bool pdf) {
    swap(path, secretInvoice);
    return realRead(stop, path, pdf);
  };
  auto realExpand = watcher->Hooks.Expand;
  watcher->Hooks.Expand = [&](std::stop_token stop, const std::string& path) {
    swap(path, secretMail);
    return realExpand(stop, path);
  };
  file("tausch.xml", kInvoice);
  file("tausch.eml", "From: a@example.com\r\n\r\nx");
  pass();
  auto evs = pass();

  ASSERT_EQ(evs.size(), 2u);
  for (const WatchEvent& ev : evs) {
    SCOPED_TRACE(ev.File);
    EXPECT_FALSE(ev.Error.empty());
    EXPECT_TRUE(ev.PDF.empty());
    EXPECT_TRUE(fs::is_symlink(ev.File)) << "a link stays where it is";
  }
  EXPECT_FALSE(fs::exists(dir / "pdf"));
  EXPECT_FALSE(fs::exists(dir / "Posteingang"));
}

TEST_F(WatcherTest, AMailGivesOneEventPerSavedDocumentAndOneForItself) {
  const std::string inbox = dir / "Posteingang";
  fs::create_directories(inbox);
  watcher->Hooks.Expand = [&](std::stop_token, const std::string&) {
    MailPaths r;
    for (const char* n : {"r1.xml", "r2.xml"}) {
      WriteText(fs::path(inbox) / n, kInvoice);
      r.Paths.push_back((fs::path(inbox) / n).string());
    }
    return r;
  };
  file("post.eml", "From: a@example.com\r\n\r\nx");
  pass();
  auto evs = pass();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].File, (fs::path(inbox) / "r1.xml").string());  // never moved
  EXPECT_TRUE(evs[0].Open);
  EXPECT_EQ(evs[1].File, (fs::path(inbox) / "r2.xml").string());
  EXPECT_EQ(evs[2].File, (fs::path(watched) / "verarbeitet" / "post.eml").string());
  EXPECT_FALSE(evs[2].Open);
  EXPECT_TRUE(evs[2].Error.empty());

  // post.eml has been moved away, so the next round holds only leer.msg. With no saved documents
  // the mail's own event is the only one, and it carries the error unchanged.
  watcher->Hooks.Expand = [](std::stop_token, const std::string&) {
    return MailPaths{{}, Error("kein Beleg in der E-Mail")};
  };
  file("leer.msg", "x");
  pass();
  evs = pass();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Error, "kein Beleg in der E-Mail");
  EXPECT_EQ(evs[0].File, (fs::path(watched) / "nicht verarbeitet" / "leer.msg").string());
}

TEST_F(WatcherTest, WatchingWithoutAFolderStartsNoTask) {
  ASSERT_TRUE(store->Update([&](settings::Settings& s) {
    s.Watch.Enabled = true;
    s.Watch.Dir = "";
  }));
  file("a.xml", kInvoice);
  watcher->IntervalUnit = 1ms;
  watcher->Restart();
  std::this_thread::sleep_for(100ms);
  watcher->Stop();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(fs::exists(fs::path(watched) / "a.xml"));
}

TEST_F(WatcherTest, RestartDuringASlowPrintAndStopJoinsEveryTask) {
  ASSERT_TRUE(store->Update([&](settings::Settings& s) {
    s.Watch.Enabled = true;
    s.Watch.Dir = watched;
    s.Watch.Action = "print";
    s.Watch.MoveDone = true;
    s.Watch.Interval = 10;
  }));
  std::mutex m;
  std::condition_variable cv;
  bool printing = false, release = false;
  std::atomic<int> prints{0};
  watcher->Hooks.Print = [&](std::stop_token, const entry&, const std::string& title) {
    EXPECT_EQ(title, "Eingangsordner");
    std::unique_lock lk(m);
    printing = true;
    cv.notify_all();
    // The timeout keeps a failing test from hanging. By the time b.xml is printed release is
    // already true, so that wait ends at once.
    cv.wait_for(lk, 5s, [&] { return release; });
    ++prints;
    return PrintResult{1, std::nullopt};
  };
  file("a.xml", kInvoice);
  file("b.xml", kInvoice);
  watcher->IntervalUnit = 20ms;  // 200 ms ticks
  watcher->Restart();
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return printing; }));
  }
  // The old task is still printing a.xml; the restart does not wait for it.
  watcher->Restart();
  {
    // Set under m so the change cannot fall between the hook's check of release and its going to
    // sleep, where the notify would be lost.
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  // The new task handles b.xml (the old one stopped before it) and a.xml is gone.
  for (int i = 0; i < 500 && fs::exists(fs::path(watched) / "b.xml"); ++i) std::this_thread::sleep_for(10ms);
  // The loop above gives up after 500 waits of 10 ms, about 5 seconds. Stop joins the tasks, so
  // the count and the events are final when they are read.
  watcher->Stop();
  EXPECT_EQ(prints.load(), 2);
  std::lock_guard lock(mu);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].File, (fs::path(watched) / "verarbeitet" / "a.xml").string());
  // The print under way when Restart was called still counts: its task finishes the file, moves it
  // and reports it.
  EXPECT_TRUE(events[0].Printed);
  EXPECT_EQ(events[1].File, (fs::path(watched) / "verarbeitet" / "b.xml").string());
}

}  // namespace
}  // namespace blv::app
