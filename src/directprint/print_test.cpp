/*
 * Runs Print, Destination and Printers against a fake printing system and compares what reached
 * it. A test fills a World with printers, capabilities and planned failures, then passes a
 * fakeDevice and a markRender that refer to it. Device, session and renderer append to the same
 * log, so the order of rendering and device calls can be read from one list. The World has to
 * outlive them, since they hold only a reference or pointer to it.
 */
#include <gtest/gtest.h>

#include <map>

#include "directprint/device.h"

namespace blv::directprint {
namespace {

// What the fake printing system does and what it was asked; shared by the device and its session.
struct World {
  // The sheet of 2481 x 3508 is just larger than the exact A4 size of 2480.3 x 3507.9 at 300 dpi,
  // so the page is not shrunk and lands as 2480 x 3508.
  Caps caps{true, 300, 300, 2481, 3508, 0, 0};
  std::vector<std::string> names{"A", "B"};
  std::optional<Error> namesErr;
  std::string def = "A";
  // Operation ("open", "startdoc", "startpage", "blit", "endpage", "enddoc") -> the call (from 1)
  // that fails.
  std::map<std::string, int> failAt;
  // Calls seen so far, counted only for operations that have an entry in failAt.
  std::map<std::string, int> count;
  std::vector<std::string> log;

  // Logs the entry before deciding on failure, so a failing call shows up in the log as well. With
  // failAt["startpage"] = 3 the first two calls succeed, the third fails with "boom", and a fourth
  // would succeed again.
  Result<void> Step(const std::string& op, const std::string& entry) {
    log.push_back(entry);
    auto it = failAt.find(op);
    if (it != failAt.end() && ++count[op] == it->second) return Fail(Error("boom"));
    return {};
  }
};

class fakeSession final : public Session {
 public:
  explicit fakeSession(World& w) : w_(w) {}
  // Makes the end of the session visible, so tests can check that it comes after "enddoc" or
  // "abort".
  ~fakeSession() override { w_.log.push_back("close"); }
  Caps Capabilities() override { return w_.caps; }
  Result<void> StartDoc(const std::string& name) override { return w_.Step("startdoc", "startdoc " + name); }
  Result<void> StartPage() override { return w_.Step("startpage", "startpage"); }
  // Writes the first two bytes of the bitmap as document and page, for example "blit 1.2 at 0,0
  // 2480x3508". The bitmap must hold at least these two bytes, which markRender provides.
  Result<void> Blit(const pdfexport::Bitmap& bm, int x, int y, int w, int h) override {
    return w_.Step("blit", "blit " + std::to_string(bm.Pix[0]) + "." + std::to_string(bm.Pix[1]) + " at " +
                               std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
                               std::to_string(h));
  }
  Result<void> EndPage() override { return w_.Step("endpage", "endpage"); }
  Result<void> EndDoc() override { return w_.Step("enddoc", "enddoc"); }
  // Logs directly instead of through Step, as it has no result through which a failure could be
  // reported.
  void AbortDoc() override { w_.log.push_back("abort"); }

 private:
  World& w_;
};

class fakeDevice final : public Device {
 public:
  explicit fakeDevice(World& w) : w_(w) {}
  Result<std::vector<std::string>> Names() override {
    if (w_.namesErr) return Fail(*w_.namesErr);
    return w_.names;
  }
  // Leaves no log entry, so a test can still expect an empty log after the default name was asked
  // for.
  std::string DefaultName() override { return w_.def; }
  // A failing open is logged but creates no session, so no "close" follows it.
  Result<std::unique_ptr<Session>> Open(const std::string& printer) override {
    if (auto ok = w_.Step("open", "open " + printer); !ok) return Fail(ok.error());
    return std::make_unique<fakeSession>(w_);
  }

 private:
  World& w_;
};

// A job titled by its document number with n empty pages.
render::Job Doc(int number, int pages) {
  // The number goes into the title because markRender reads it back from there with std::stoi; it
  // has to fit into one byte to survive as a colour channel.
  render::Job j;
  j.Title = std::to_string(number);
  j.Pages.resize(static_cast<std::size_t>(pages));
  return j;
}

// Renders a one-pixel page whose red and green channels name the document and the page (from 1);
// fails on the page given as failPage (counted over all calls, from 1).
struct markRender {
  World* w = nullptr;
  // 0 means no failure, since the counter is raised before the comparison and so starts at 1.
  int failPage = 0;
  // Shared because Print takes the renderer as a std::function, which holds a copy. The pointer
  // also lets the const call operator raise the count.
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  // Logs first, so the attempt that fails is recorded too. Page 0 of document 1 gives the entry
  // "render 1.1 @300" and a pixel with red 1 and green 1.
  Result<pdfexport::Bitmap> operator()(const render::Job& job, int page, double dpi) const {
    w->log.push_back("render " + job.Title + "." + std::to_string(page + 1) + " @" + std::to_string(int(dpi)));
    if (++*calls == failPage) return Fail(Error("Seite 9 gibt es nicht"));
    return pdfexport::Bitmap{1, 1, {uint8_t(std::stoi(job.Title)), uint8_t(page + 1), 0, 255}};
  }
};

// Keeps the log's order, so the result can be compared with an expected sequence. Matching is by
// prefix: "open" finds "open B".
std::vector<std::string> Only(const std::vector<std::string>& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : log) {
    if (e.starts_with(prefix)) out.push_back(e);
  }
  return out;
}

// Two documents with 2 and 3 pages in 2 copies give 10 blits: the whole run of five, then the same
// run again. One "open" and one "startdoc" show that the copies share a single job.
TEST(Print, CollatedCopiesOfSeveralDocumentsMakeOneJob) {
  World w;
  fakeDevice dev(w);
  ASSERT_TRUE(Print(dev, markRender{&w}, {Doc(1, 2), Doc(2, 3)}, "B", 2, "Zwei Belege"));
  const std::vector<std::string> blits{"blit 1.1 at 0,0 2480x3508", "blit 1.2 at 0,0 2480x3508",
                                       "blit 2.1 at 0,0 2480x3508", "blit 2.2 at 0,0 2480x3508",
                                       "blit 2.3 at 0,0 2480x3508"};
  std::vector<std::string> twice = blits;
  twice.insert(twice.end(), blits.begin(), blits.end());
  EXPECT_EQ(Only(w.log, "blit"), twice);
  EXPECT_EQ(Only(w.log, "open"), std::vector<std::string>{"open B"});
  EXPECT_EQ(Only(w.log, "startdoc"), std::vector<std::string>{"startdoc Zwei Belege"});
  // Guards the index below, which would wrap around on a log with fewer than two entries.
  ASSERT_GE(w.log.size(), 2u);
  EXPECT_EQ(w.log[w.log.size() - 2], "enddoc");
  EXPECT_EQ(w.log.back(), "close");
  EXPECT_TRUE(Only(w.log, "abort").empty());
}

// Compares the entire log, so rendering both pages ahead of sending them would fail here even
// though the same pages came out.
TEST(Print, EachPageIsRenderedAt300DpiRightBeforeItIsSent) {
  World w;
  fakeDevice dev(w);
  ASSERT_TRUE(Print(dev, markRender{&w}, {Doc(1, 2)}, "A", 1, "x"));
  const std::vector<std::string> want{"open A",    "startdoc x",  "render 1.1 @300",
                                      "startpage", "blit 1.1 at 0,0 2480x3508", "endpage",
                                      "render 1.2 @300", "startpage", "blit 1.2 at 0,0 2480x3508",
                                      "endpage",   "enddoc",      "close"};
  EXPECT_EQ(w.log, want);
}

struct CopiesCase {
  int copies;
  // Expected number of blits; the document has one page, so this equals the copies after clamping.
  std::size_t pages;
};

class PrintCopies : public ::testing::TestWithParam<CopiesCase> {};

TEST_P(PrintCopies, AreClampedToOneToTwenty) {
  World w;
  fakeDevice dev(w);
  ASSERT_TRUE(Print(dev, markRender{&w}, {Doc(1, 1)}, "A", GetParam().copies, "x"));
  EXPECT_EQ(Only(w.log, "blit").size(), GetParam().pages);
  EXPECT_EQ(Only(w.log, "startdoc").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Copies, PrintCopies,
                         ::testing::Values(CopiesCase{-3, 1}, CopiesCase{0, 1}, CopiesCase{1, 1}, CopiesCase{2, 2},
                                           CopiesCase{20, 20}, CopiesCase{50, 20}),
                         [](const ::testing::TestParamInfo<CopiesCase>& i) {
                           // Test names may not contain a minus sign, so -3 becomes
                           // "minus3copies".
                           const int c = i.param.copies;
                           return (c < 0 ? "minus" + std::to_string(-c) : std::to_string(c)) + "copies";
                         });

TEST(Print, NothingToPrintWithoutAnyPage) {
  // Covers a list without jobs and a list whose jobs have no pages.
  for (const std::vector<render::Job>& jobs : {std::vector<render::Job>{}, {Doc(1, 0), Doc(2, 0)}}) {
    World w;
    fakeDevice dev(w);
    auto r = Print(dev, markRender{&w}, jobs, "A", 1, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "nichts zu drucken");
    // An empty log shows that the request was turned down before a printer was opened or a page
    // rendered.
    EXPECT_TRUE(w.log.empty());
  }
}

TEST(Print, EmptyPrinterNameMeansTheDefaultPrinter) {
  World w;
  w.def = "Büro";
  fakeDevice dev(w);
  ASSERT_TRUE(Print(dev, markRender{&w}, {Doc(1, 1)}, "", 1, ""));
  EXPECT_EQ(Only(w.log, "open"), std::vector<std::string>{"open Büro"});
  // An empty document name shows the program's name in the queue.
  EXPECT_EQ(Only(w.log, "startdoc"), std::vector<std::string>{"startdoc Belvaro"});
}

TEST(Print, NoDefaultPrinter) {
  World w;
  w.def = "";
  w.names.clear();
  fakeDevice dev(w);
  auto r = Print(dev, markRender{&w}, {Doc(1, 1)}, "", 1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "kein Standarddrucker eingerichtet");
  // The missing name is noticed before Open, so nothing was logged.
  EXPECT_TRUE(w.log.empty());
}

struct FailureCase {
  // Names the generated test and also selects the exceptions for "open" and "enddoc" in the
  // checks.
  std::string name;
  // Sets up the failure.
  std::function<void(World&, markRender&)> arrange;
  std::string message;
  // Whether the job was started and therefore withdrawn.
  bool aborted;
  // Pages that reached the printer completely.
  std::size_t pagesEnded;
};

class PrintFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PrintFailure, GivesItsMessageAndWithdrawsTheJob) {
  const FailureCase& c = GetParam();
  World w;
  markRender render{&w};
  // Has to run before Print, which copies render; a failPage set later would not reach that copy.
  c.arrange(w, render);
  fakeDevice dev(w);
  // Three pages in one copy, in the order 1.1, 1.2, 2.1; the call numbers in the cases below refer
  // to this sequence.
  auto r = Print(dev, render, {Doc(1, 2), Doc(2, 1)}, "Büro", 1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), c.message);
  EXPECT_EQ(Only(w.log, "abort").size(), c.aborted ? 1u : 0u);
  // EndDoc may be reached only in the case where it is the failing step, and there the fake logs
  // it before refusing.
  EXPECT_TRUE(Only(w.log, "enddoc").empty() || c.name == "enddoc");
  // Counts calls, including a refused one: the "endpage" case expects 1 because its first EndPage
  // is logged and then fails.
  EXPECT_EQ(Only(w.log, "endpage").size(), c.pagesEnded);
  // A session exists only if Open succeeded, so the "open" case has no "close" to look for.
  if (!Only(w.log, "open").empty() && c.name != "open") {
    EXPECT_EQ(w.log.back(), "close");
  }
}

// The cases follow the steps of a print. Failures up to StartDoc expect no withdrawal, those after
// it expect one. Example: the third StartPage fails when 1.1 and 1.2 are already through, so two
// pages have ended; a failing EndDoc comes after all three.
INSTANTIATE_TEST_SUITE_P(
    Failures, PrintFailure,
    ::testing::Values(
        FailureCase{"open", [](World& w, markRender&) { w.failAt["open"] = 1; },
                    "Drucker „Büro“ nicht erreichbar: boom", false, 0},
        FailureCase{"raster", [](World& w, markRender&) { w.caps.Raster = false; },
                    "der Druckertreiber von „Büro“ unterstützt keine Rastergrafik", false, 0},
        FailureCase{"startdoc", [](World& w, markRender&) { w.failAt["startdoc"] = 1; },
                    "Druckauftrag konnte nicht gestartet werden: boom", false, 0},
        FailureCase{"resolution", [](World& w, markRender&) { w.caps.DpiY = 0; }, "Druckerauflösung unbekannt",
                    true, 0},
        FailureCase{"render", [](World&, markRender& r) { r.failPage = 2; }, "Seite 9 gibt es nicht", true, 1},
        FailureCase{"startpage", [](World& w, markRender&) { w.failAt["startpage"] = 3; },
                    "Seite konnte nicht begonnen werden", true, 2},
        FailureCase{"blit", [](World& w, markRender&) { w.failAt["blit"] = 2; },
                    "Seite konnte nicht an den Drucker übertragen werden: boom", true, 1},
        FailureCase{"endpage", [](World& w, markRender&) { w.failAt["endpage"] = 1; },
                    "Seite konnte nicht abgeschlossen werden (Drucker offline oder Auftrag abgebrochen?)", true, 1},
        FailureCase{"enddoc", [](World& w, markRender&) { w.failAt["enddoc"] = 1; },
                    "Seite konnte nicht abgeschlossen werden (Drucker offline oder Auftrag abgebrochen?)", true, 3}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return i.param.name; });

struct DestCase {
  std::string name;
  Caps caps;
  Rect want;
};

class PrintDestination : public ::testing::TestWithParam<DestCase> {};

// Checks the calculation directly and then once more through Print, so a mix-up of the rectangle's
// values on the way to Blit would be noticed.
TEST_P(PrintDestination, PlacesTheA4PageOnTheSheet) {
  EXPECT_EQ(Destination(GetParam().caps), GetParam().want);
  // The same rectangle reaches the device.
  World w;
  w.caps = GetParam().caps;
  fakeDevice dev(w);
  ASSERT_TRUE(Print(dev, markRender{&w}, {Doc(1, 1)}, "A", 1, "x"));
  const Rect r = GetParam().want;
  EXPECT_EQ(Only(w.log, "blit"), std::vector<std::string>{"blit 1.1 at " + std::to_string(r.X) + "," +
                                                          std::to_string(r.Y) + " " + std::to_string(r.W) + "x" +
                                                          std::to_string(r.H)});
}

// For the sheet 2480 wide, the factor 2480 / 2480.315 brings the height from 3507.87 to 3507.43,
// which rounds to 3507. A sheet with only one known side is treated as unknown, so the width of
// 2000 does not shrink the page. With unequal resolutions each side follows its own: 600 dpi gives
// 4961 across, 300 dpi gives 3508 down.
INSTANTIATE_TEST_SUITE_P(
    Sheets, PrintDestination,
    ::testing::Values(
        DestCase{"A4At600Dpi", {true, 600, 600, 4961, 7016, 0, 0}, {0, 0, 4961, 7016}},
        // A sheet a fraction of a pixel narrower than A4 shrinks the page by that fraction.
        DestCase{"A4RoundedDownAt300Dpi", {true, 300, 300, 2480, 3508, 0, 0}, {0, 0, 2480, 3507}},
        DestCase{"LetterAt600DpiShrinks", {true, 600, 600, 5100, 6600, 0, 0}, {0, 0, 4667, 6600}},
        DestCase{"A3IsNotEnlarged", {true, 300, 300, 3508, 4961, 0, 0}, {0, 0, 2480, 3508}},
        DestCase{"UnknownSheet", {true, 300, 300, 0, 0, 0, 0}, {0, 0, 2480, 3508}},
        DestCase{"HalfKnownSheet", {true, 300, 300, 2000, 0, 0, 0}, {0, 0, 2480, 3508}},
        DestCase{"PrintableAreaAQuarterInchIn", {true, 300, 300, 2481, 3508, 75, 75}, {-75, -75, 2480, 3508}},
        DestCase{"UnequalResolutions", {true, 600, 300, 0, 0, 0, 0}, {0, 0, 4961, 3508}}),
    [](const ::testing::TestParamInfo<DestCase>& i) { return i.param.name; });

struct PrintersCase {
  std::string name;
  std::vector<std::string> names;
  std::string def;
  std::vector<Printer> want;
};

class PrintersList : public ::testing::TestWithParam<PrintersCase> {};

TEST_P(PrintersList, MarksTheDefaultByExactName) {
  World w;
  w.names = GetParam().names;
  w.def = GetParam().def;
  fakeDevice dev(w);
  auto got = Printers(dev);
  // The message is evaluated only when the assertion fails, so error() is not asked of a
  // successful result.
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, GetParam().want);
}

// "b" does not mark "B", because the comparison respects case. An empty default matches none of
// the names, and an empty printer list is a success rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Lists, PrintersList,
    ::testing::Values(PrintersCase{"DefaultInList", {"A", "B", "C"}, "B", {{"A", false}, {"B", true}, {"C", false}}},
                      PrintersCase{"DefaultWrittenDifferently", {"A", "B"}, "b", {{"A", false}, {"B", false}}},
                      PrintersCase{"NoDefault", {"A"}, "", {{"A", false}}},
                      PrintersCase{"NoPrinters", {}, "", {}}),
    [](const ::testing::TestParamInfo<PrintersCase>& i) { return i.param.name; });

TEST(Printers, UnreachableSystemKeepsTheCause) {
  World w;
  const Error cause("Verbindung abgelehnt");
  w.namesErr = cause;
  fakeDevice dev(w);
  auto got = Printers(dev);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Druckerliste: Verbindung abgelehnt");
  // The cause must stay recognisable inside the wrapped error, not just appear in its text.
  EXPECT_TRUE(got.error().Is(cause));
}

TEST(Printers, JsonHasNameAndDefault) {
  // Compared as text, which also fixes the order of the keys and that the umlaut is written
  // unescaped.
  EXPECT_EQ(nlohmann::ordered_json(Printer{"Büro", true}).dump(), R"({"name":"Büro","default":true})");
}

}  // namespace
}  // namespace blv::directprint
