// The page in the real window under a private X server: a file dragged from another program over a
// document shows the drop overlay and opens, the "pdf" view shows the sender's PDF, and printing a
// long invoice through GTK's print dialog to a file gives every sheet of the document, and markup
// that escaping missed runs nothing in a document frame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/testchild.h"
#include "program_env.h"
#include "testsupport/corpus.h"
#include "windowtest/xwindow.h"

// Last: Xlib defines short macro names (None, Bool, Status).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace blv::belvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::Child;
using testing::Slurp;

// The window's pixels as 0xRRGGBB, row by row.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

int luma(uint32_t c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }
// The page's accent: a clearly blue pixel.
bool accent(uint32_t c) {
  int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  return b > 110 && b > r + 70 && b > g + 30;
}

// The title of the save dialog of a created invoice's XML.
const char* const kSaveXMLDialog = "^XML speichern …$";

class DocumentWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blv-docwin-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (const char* d : {"data", "home", "run", "fx"}) fs::create_directories(dir_ / d);
    ::chmod((dir_ / "run").c_str(), 0700);
    Child fixtures({PAGE_FIXTURES, (dir_ / "fx").string(), (fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string()});
    ASSERT_EQ(fixtures.Wait(60s), 0) << fixtures.Output();
    // German page in a fixed place at the right; the left 250 pixels stay free for a drag source.
    std::ofstream(dir_ / "data" / "settings.json")
        << R"({"language": "de", "window": {"x": 250, "y": 0, "width": 1100, "height": 950}})";
    x_ = std::make_unique<platform::testing::XServer>();
    ASSERT_FALSE(x_->Display().empty()) << x_->Log();
  }
  void TearDown() override {
    window_.reset();
    x_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path fixture(const char* name) { return dir_ / "fx" / name; }

  std::map<std::string, std::string> env() {
    auto e = testing::ProgramEnv(dir_, x_->Display());
    // GTK's own dialogs in English, the page in German (settings).
    e.insert({{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LANGUAGE", ""}});
    return e;
  }

  void offerOnlyTheFilePrinter() {
    fs::create_directories(dir_ / "home" / ".config" / "gtk-3.0");
    std::ofstream(dir_ / "home" / ".config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-print-backends = file\n";
  }

  // Answers the print dialog with "Print to File" and waits for the file printer's output.pdf in
  // the program's folder: its number of A4 pages, 0 after a failure.
  int printToFile() {
    // The dialog comes once the document has laid itself out: 40 s and more on a loaded machine.
    auto dialog = platform::testing::WaitForTitle(x_->Display(), "^Print$", 300s);
    if (!dialog) {
      ADD_FAILURE() << "no print dialog\n" << Slurp(dir_ / "data" / "belvaro.log");
      return 0;
    }
    if (!platform::testing::PrintToFile(x_->Display(), *dialog, 120s)) {
      ADD_FAILURE() << "the print dialog did not take the file printer";
      return 0;
    }
    std::string facts;
    for (int i = 0; i < 300 && facts.empty(); ++i) {  // written in the background: complete once pdfinfo reads it
      auto r = platform::Run({"/usr/bin/pdfinfo", printed().string()}, "", {10s, 0, 0});
      if (r && r->Ok() && platform::testing::CountWindows(x_->Display(), "^Print$") == 0) facts = r->Out;
      else std::this_thread::sleep_for(200ms);
    }
    std::smatch m;
    if (facts.empty() || !std::regex_search(facts, m, std::regex("Pages: +(\\d+)\n"))) {
      ADD_FAILURE() << "nothing printed to " << printed() << "\n" << facts << Slurp(dir_ / "data" / "belvaro.log");
      return 0;
    }
    EXPECT_NE(facts.find("(A4)"), std::string::npos) << facts;
    printedFacts_ = facts;
    return std::stoi(m[1]);
  }
  fs::path printed() { return dir_ / "home" / "output.pdf"; }
  std::string printedFacts_;  // pdfinfo's lines on the last printed file
  std::string printedText() {
    auto r = platform::Run({"/usr/bin/pdftotext", printed().string(), "-"}, "", {20s, 0, 16 << 20});
    return r ? r->Out : std::string();
  }

  // Starts belvaro (or program) with args in its home folder (GTK's file printer writes there).
  void launch(const std::vector<std::string>& args, const std::string& program = BELVARO_PROGRAM) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    window_ = std::make_unique<Child>(argv, env(), (dir_ / "home").string());
  }
  // Starts belvaro with args as launch does and waits for a window titled after pattern.
  unsigned long start(const std::vector<std::string>& args, const std::string& pattern,
                      const std::string& program = BELVARO_PROGRAM, std::chrono::milliseconds limit = 60s) {
    launch(args, program);
    auto id = platform::testing::WaitForTitle(x_->Display(), pattern, limit);
    if (!id) {
      ADD_FAILURE() << "no window titled /" << pattern << "/ (the web process may not start in its bubblewrap "
                    << "sandbox here)\n" << window_->Output() << Slurp(dir_ / "data" / "belvaro.log");
      return 0;
    }
    return *id;
  }

  bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "DISPLAY=" + x_->Display(), "/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = platform::Run(argv, "", {10s, 0, 0});
    return r && r->Ok();
  }

  Shot shot(unsigned long window) {
    Shot s;
    Display* d = XOpenDisplay(x_->Display().c_str());
    if (!d) return s;
    XWindowAttributes wa;
    if (XGetWindowAttributes(d, window, &wa)) {
      if (XImage* img = XGetImage(d, window, 0, 0, wa.width, wa.height, AllPlanes, ZPixmap)) {
        s.width = wa.width;
        s.height = wa.height;
        s.px.resize(static_cast<std::size_t>(wa.width) * wa.height);
        for (int y = 0; y < wa.height; ++y) {
          for (int x = 0; x < wa.width; ++x) s.px[static_cast<std::size_t>(y) * wa.width + x] = XGetPixel(img, x, y) & 0xffffff;
        }
        XDestroyImage(img);
      }
    }
    XCloseDisplay(d);
    return s;
  }

  // Polls shots of window up to limit until done(shot) holds; the last shot.
  template <typename F>
  Shot waitForShot(unsigned long window, std::chrono::milliseconds limit, F done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Shot s = shot(window);
    while (!done(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      s = shot(window);
    }
    return s;
  }

  // A shot of window once two shots 300 ms apart are the same, up to limit.
  Shot settledShot(unsigned long window, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Shot last = shot(window);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(300ms);
      Shot now = shot(window);
      if (now.px == last.px && now.width == last.width) return now;
      last = std::move(now);
    }
    return last;
  }

  // Runs the real page through page_driver with script (a module run after the page script) and
  // the program arguments; waits for a window titled after pattern.
  unsigned long drive(const std::string& script, const std::vector<std::string>& args, const std::string& pattern,
                      std::chrono::milliseconds limit = 60s) {
    return start(driverArgs(script, args), pattern, PAGE_DRIVER, limit);
  }
  // page_driver's arguments for script and the program arguments.
  std::vector<std::string> driverArgs(const std::string& script, const std::vector<std::string>& args) {
    std::ofstream(dir_ / "drive.js") << script;
    std::vector<std::string> all{(dir_ / "drive.js").string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Answers GTK's save dialog (window) by typing path as the file's name and pressing Enter; true
  // once the dialog is gone.
  bool saveAs(unsigned long dialog, const fs::path& path) {
    const std::string w = std::to_string(dialog);
    if (!xdotool({"mousemove", "--window", w, "40", "40", "windowfocus", "--sync", w, "key", "--clearmodifiers",
                  "ctrl+a", "type", "--delay", "20", path.string()}) ||
        !xdotool({"key", "Return"})) {
      return false;
    }
    for (int i = 0; i < 100; ++i) {
      if (platform::testing::CountWindows(x_->Display(), kSaveXMLDialog) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<platform::testing::XServer> x_;
  std::unique_ptr<Child> window_;
};

TEST_F(DocumentWindow, AFileDraggedFromAnotherProgramShowsTheOverlayAndOpens) {
  unsigned long id = start({(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string()},
                           "^Rechnung Nr\\. RE-2024-0815 – Belvaro$");
  ASSERT_NE(id, 0u);
  Child source({DRAG_SOURCE, fixture("long.xml").string()}, {{"DISPLAY", x_->Display()}, {"NO_AT_BRIDGE", "1"}});
  ASSERT_EQ(source.ReadLine(20s), "shown") << source.Output();
  // Points spread over the window below the toolbar; the overlay's layer tints all of them.
  std::vector<std::pair<int, int>> points;
  for (int x = 60; x < 1100; x += 100) {
    for (int y = 150; y < 950; y += 100) points.emplace_back(x, y);
  }
  const Shot before = settledShot(id, 60s);  // the document page has laid itself out
  ASSERT_EQ(before.width, 1100);
  auto tinted = [&](const Shot& s) {
    std::size_t n = 0;
    for (auto [x, y] : points) n += s.width == before.width && s.at(x, y) != before.at(x, y);
    return n;
  };

  // Press on the source, move out of it past the drag threshold, then over the document.
  ASSERT_TRUE(xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "110", "110", "mousemove", "130",
                       "130", "mousemove", "300", "300", "mousemove", "700", "500"}));
  ASSERT_TRUE(xdotool({"mousemove", "705", "505"}));
  Shot during = waitForShot(id, 10s, [&](const Shot& s) { return tinted(s) >= points.size() * 9 / 10; });
  EXPECT_GE(tinted(during), points.size() * 9 / 10) << "no overlay over the document";
  ASSERT_TRUE(xdotool({"mousemove", "710", "510", "mouseup", "1"}));

  EXPECT_EQ(source.ReadLine(20s), "dropped") << source.Output();
  // The helper quits once its drag has ended; a sanitizer's report at its exit makes it fail.
  EXPECT_EQ(source.Wait(30s * BLV_TEST_SLOWDOWN), 0) << source.Output();
  EXPECT_TRUE(platform::testing::WaitForTitle(x_->Display(), "^Rechnung Nr\\. RE-2024-400 – Belvaro$", 30s))
      << platform::testing::TitleOf(x_->Display(), id) << Slurp(dir_ / "data" / "belvaro.log");
}

// The web view's script engine in the window's process stops the main thread to scan its stack
// whenever it collects. Collecting all the time, it leaves the window taking a new size, saving its
// place and closing.
TEST_F(DocumentWindow, AScriptEngineCollectingAllTheTimeLeavesTheWindowResizingAndClosing) {
  auto e = env();
  e["JSC_collectContinuously"] = "1";
  window_ = std::make_unique<Child>(
      std::vector<std::string>{BELVARO_PROGRAM, (fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string()},
      e, (dir_ / "home").string());
  auto id = platform::testing::WaitForTitle(x_->Display(), "^Rechnung Nr\\. RE-2024-0815 – Belvaro$",
                                            120s * BLV_TEST_SLOWDOWN);
  ASSERT_TRUE(id) << window_->Output() << Slurp(dir_ / "data" / "belvaro.log");
  ASSERT_TRUE(xdotool({"windowsize", "--sync", std::to_string(*id), "1000", "800"}));
  // The main loop saves the window's place within a second of the change.
  const std::regex saved(R"re("width"\s*:\s*1000\b)re");
  const auto end = std::chrono::steady_clock::now() + 60s * BLV_TEST_SLOWDOWN;
  while (!std::regex_search(Slurp(dir_ / "data" / "settings.json"), saved) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(std::regex_search(Slurp(dir_ / "data" / "settings.json"), saved))
      << Slurp(dir_ / "data" / "settings.json") << window_->Output();
  ASSERT_TRUE(platform::testing::CloseWindow(x_->Display(), *id));
  EXPECT_EQ(window_->Wait(60s * BLV_TEST_SLOWDOWN), 0) << window_->Output();
}

TEST_F(DocumentWindow, ThePdfViewShowsTheSendersPdf) {
  unsigned long id = start({fixture("invoice.pdf").string()}, "^Rechnung Nr\\. RE-2024-0815 – Belvaro$");
  ASSERT_NE(id, 0u);
  // The view switch stands above the document; its current button ("Rechnungsdaten") is in the
  // accent colour and the one for the PDF right beside it.
  struct Run {
    int left = -1, right = -1, y = -1;
  };
  // Searched below the toolbar and, over the PDF viewer, at the foot of the viewer; left of the side
  // panel.
  auto onButton = [](const Shot& s) {
    Run r;
    for (int y = 50; y < s.height && r.left < 0; y = y == 199 ? s.height - 100 : y + 1) {
      for (int x = 0; x < 700 && r.left < 0;) {
        while (x < 700 && !accent(s.at(x, y))) ++x;
        int end = x;
        while (end < 700 && accent(s.at(end, y))) ++end;
        if (end - x >= 60) r = {x, end, y + 8};
        x = end;
      }
    }
    return r;
  };
  Shot doc = waitForShot(id, 20s, [&](const Shot& s) { return onButton(s).left >= 0; });
  const Run xmlButton = onButton(doc);
  ASSERT_GE(xmlButton.left, 0) << "no view switch";
  ASSERT_TRUE(xdotool({"mousemove", "--window", std::to_string(id), std::to_string(xmlButton.right + 50),
                       std::to_string(xmlButton.y), "click", "1", "mousemove", "10", "990"}));  // no tooltip

  // The sender's text ("Sichtkopie des Absenders") in dark pixels below the viewer's bar, with the
  // PDF's button now the current one.
  auto darkText = [&](const Shot& s) {
    int n = 0;
    for (int y = 140; y < 450; ++y) {
      for (int x = 20; x < 700; ++x) n += luma(s.at(x, y)) < 90;
    }
    return n;
  };
  Shot pdf = waitForShot(id, 30s, [&](const Shot& s) {
    Run r = onButton(s);
    return r.left > xmlButton.right - 5 && darkText(s) > 300;
  });
  EXPECT_GT(onButton(pdf).left, xmlButton.right - 5) << "the view did not switch";
  EXPECT_GT(darkText(pdf), 300) << "the frame shows no PDF text";
  std::set<uint32_t> colours(pdf.px.begin() + 150 * pdf.width, pdf.px.begin() + 900 * pdf.width);
  EXPECT_GT(colours.size(), 10u) << "the frame area is one flat colour";
}

// GTK's dialog offers only its file printer (the test's own settings.ini); the keyboard answers it.
TEST_F(DocumentWindow, PrintingALongInvoiceGivesEverySheetOfTheDocument) {
  offerOnlyTheFilePrinter();
  ASSERT_NE(start({"print", fixture("long.xml").string()}, "^Rechnung Nr\\. RE-2024-400 – Belvaro$"), 0u);
  const int pages = printToFile();
  ASSERT_GT(pages, 0);
  auto text = [&](int page) {
    auto r = platform::Run({"/usr/bin/pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), printed().string(),
                            "-"},
                           "", {10s, 0, 0});
    return r ? r->Out : std::string();
  };
  const std::string first = text(1), last = text(pages);
  // Every printed page is one sheet of the document, numbered to the end: none blank, none lost.
  EXPECT_GE(pages, 2);
  EXPECT_NE(first.find("Rechnung Nr. RE-2024-400"), std::string::npos) << first;
  EXPECT_NE(first.find("verzinkt – Pos. 1\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Seite 1 von " + std::to_string(pages)), std::string::npos) << first;
  EXPECT_NE(last.find("Seite " + std::to_string(pages) + " von " + std::to_string(pages)), std::string::npos)
      << "page " << pages << ":\n" << last;
  const std::string all = printedText();
  EXPECT_NE(all.find("verzinkt – Pos. 400\n"), std::string::npos);
  EXPECT_EQ(all.find("Abgleichen"), std::string::npos) << "the window was printed";
}

TEST_F(DocumentWindow, AComparisonReportInAFramePrintsItselfNotThePage) {
  offerOnlyTheFilePrinter();
  std::string other = Slurp(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml");
  other.replace(other.find("<ram:ID>RE-2024-0815<"), 21, "<ram:ID>RE-2024-0816<");
  std::ofstream(fixture("other.xml")) << other;
  window_ = std::make_unique<Child>(
      std::vector<std::string>{COMPARE_PRINT_PROBE, (fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string(),
                               fixture("other.xml").string()},
      env(), (dir_ / "home").string());
  const int pages = printToFile();
  ASSERT_GT(pages, 0) << window_->Output();
  EXPECT_TRUE(platform::testing::WaitForTitle(x_->Display(), "^printed$", 20s)) << window_->Output();
  const std::string all = printedText();
  EXPECT_NE(all.find("RE-2024-0815"), std::string::npos) << all;
  EXPECT_NE(all.find("RE-2024-0816"), std::string::npos) << all;
  EXPECT_EQ(all.find("Abgleichen"), std::string::npos) << "the window was printed";
  // The report's text keeps a 12 mm margin (34 pt) on every side of the sheet.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(printedFacts_, size, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts")))
      << printedFacts_;
  const double width = std::stod(size[1]), height = std::stod(size[2]);
  // A4 landscape: 297 × 210 mm.
  EXPECT_NEAR(width, 841.9, 1.0) << printedFacts_;
  EXPECT_NEAR(height, 595.3, 1.0) << printedFacts_;
  auto boxes = platform::Run({"/usr/bin/pdftotext", "-bbox", "-f", "1", "-l", "1", printed().string(), "-"}, "",
                             {20s, 0, 16 << 20});
  ASSERT_TRUE(boxes && boxes->Ok());
  const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\"");
  int words = 0;
  for (std::sregex_iterator it(boxes->Out.begin(), boxes->Out.end(), word), end; it != end; ++it, ++words) {
    EXPECT_GE(std::stod((*it)[1]), 33.0) << (*it)[0];
    EXPECT_GE(std::stod((*it)[2]), 33.0) << (*it)[0];
    EXPECT_LE(std::stod((*it)[3]), width - 33.0) << (*it)[0];
    EXPECT_LE(std::stod((*it)[4]), height - 33.0) << (*it)[0];
  }
  EXPECT_GT(words, 10);
}

TEST_F(DocumentWindow, MarkupLeftUnescapedInADocumentFrameRunsNothingWhileThePagePaginates) {
  // Markup that reaches into the window's page when it runs; the probe serves it unescaped.
  const std::string markup = "<img src=x onerror=parent.__ran.push(1)><script>parent.__ran.push(2)</script>";
  std::string xml = Slurp(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml");
  const std::string seller = "Müller &amp; Söhne Haustechnik GmbH";
  xml.replace(xml.find(seller), seller.size(),
              "Müller &lt;img src=x onerror=parent.__ran.push(1)&gt;&lt;script&gt;parent.__ran.push(2)&lt;/script&gt; GmbH");
  std::ofstream(fixture("markup.xml")) << xml;
  auto e = env();
  e["BLV_TEST_UNESCAPED"] = markup;
  window_ = std::make_unique<Child>(std::vector<std::string>{FRAME_POLICY_PROBE, fixture("markup.xml").string()}, e,
                                    (dir_ / "home").string());
  auto id = platform::testing::WaitForTitle(x_->Display(), "^pages ", 90s);
  ASSERT_TRUE(id) << window_->Output() << Slurp(dir_ / "data" / "belvaro.log");
  // The document paginated, the images and scripts of the markup stand in the frame, none ran.
  EXPECT_TRUE(std::regex_match(platform::testing::TitleOf(x_->Display(), *id),
                               std::regex("pages [1-9][0-9]* markup [1-9][0-9]*/[2-9][0-9]* ran 0")))
      << platform::testing::TitleOf(x_->Display(), *id);
}

// A pure magenta pixel: the viewer's own ground, which the drive scripts paint so, showing through.
bool magenta(uint32_t c) { return c == 0xff00ff; }

TEST_F(DocumentWindow, SideBySideThePdfFillsTheRightHalfAtEverySize) {
  // Opens the PDF carrying an invoice, turns side by side on, paints the viewer's ground magenta
  // (it shows wherever no frame covers it) and names the pane's box in the title.
  const std::string script = R"(
import * as m from '/app.js';
const until = (f) => new Promise((done) => { const tick = () => (f() ? done() : setTimeout(tick, 50)); tick(); });
await until(() => document.querySelector('#frames iframe.active')?.contentWindow?.__ovnReady === true);
m.toggleSplit(true);
await until(() => document.getElementById('pdfside'));
document.head.append(Object.assign(document.createElement('style'), { textContent: '.viewer { background: #f0f !important; }' }));
const report = () => {
  const v = document.getElementById('viewer').getBoundingClientRect();
  const p = document.getElementById('pdfside').getBoundingClientRect();
  document.title = `split ${Math.round(v.height)} ${Math.round(p.height)} ${Math.round(v.width)} ${Math.round(p.width)}`;
};
new ResizeObserver(report).observe(document.getElementById('viewer'));
report();
)";
  unsigned long id = drive(script, {fixture("invoice.pdf").string()}, "^split ");
  ASSERT_NE(id, 0u);
  auto showsGround = [](const Shot& s) {
    std::size_t n = 0;
    for (uint32_t c : s.px) n += magenta(c);
    return n;
  };
  // The pane is as tall as the viewer, half as wide, and no ground shows beside or below it.
  for (auto [width, height] : {std::pair{1320, 920}, std::pair{1000, 700}, std::pair{1380, 990}}) {
    ASSERT_TRUE(xdotool({"windowsize", std::to_string(id), std::to_string(width), std::to_string(height)}));
    Shot s = waitForShot(id, 15s, [&](const Shot& s) { return s.width == width && s.height == height && showsGround(s) == 0; });
    EXPECT_EQ(s.width, width);
    EXPECT_EQ(showsGround(s), 0u) << width << "x" << height << ": " << platform::testing::TitleOf(x_->Display(), id);
    std::smatch box;
    const std::string title = platform::testing::TitleOf(x_->Display(), id);
    ASSERT_TRUE(std::regex_match(title, box, std::regex("split (\\d+) (\\d+) (\\d+) (\\d+)"))) << title;
    EXPECT_EQ(box[1], box[2]) << title;
    EXPECT_NEAR(std::stoi(box[3]) / 2.0, std::stoi(box[4]), 1.0) << title;
  }
}

// The start of a drive script about the shown document: waits for the page's start; active() is
// the shown document's record, shown(lang) waits until its page has laid itself out (in lang when
// given) and been drawn.
const std::string kActiveDocumentSteps = R"(
import * as m from '/app.js';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (f) => { while (!f()) await pause(50); };
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const active = () => m.state.docs.get(m.state.active);
while (document.body?.dataset.platform !== 'linux') await pause(50);
const shown = async (lang = '') => {
  await until(() => active()?.ready && active().frame.contentWindow?.__ovnReady === true
    && active().frame.contentDocument.documentElement.lang.startsWith(lang));
  await frames();
};
)";

// Side by side, the document page in the left half keeps the layout of the normal view, only
// smaller: at 1320 × 920, 1000 × 700 and the least size 760 × 480, English and German, every text
// of every sheet stands where the normal view at full size has it (in the sheet's own pixels, with
// as many lines), inside the sheet's text area and above its footer, and the sheet stands whole
// within the frame.
TEST_F(DocumentWindow, SideBySideTheDocumentPageKeepsTheNormalViewsLayoutScaled) {
  const fs::path pdf = testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung" / "FX" / "EN16931_Einfach.pdf";
  if (!fs::exists(pdf)) GTEST_SKIP() << pdf << " is missing (set BLV_CORPUS)";
  // Measures both views in both languages once the window has the start size, then the smaller
  // ones down to the least the window allows, and names each result in the title; "shown" first,
  // once the document has laid itself out.
  const std::string script = kActiveDocumentSteps + R"(
// Every text of the sheets: where its first line stands in the sheet's own pixels and on how many
// lines it runs; and what of it is cut off by the text area or reaches into the footer.
const layout = () => {
  const doc = active().frame.contentDocument;
  const view = doc.documentElement.clientWidth;
  const texts = [], bad = [];
  const sheets = [...doc.querySelectorAll('#pages .page')];
  sheets.forEach((p, n) => {
    const pr = p.getBoundingClientRect();
    const s = pr.width / p.offsetWidth;
    if (pr.left < -0.5 || pr.right > view + 0.5) bad.push(`sheet ${n + 1} beside the frame`);
    const foot = p.querySelector('.pagefoot').getBoundingClientRect();
    const walk = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let t = walk.nextNode(); t; t = walk.nextNode()) {
      const text = t.data.trim();
      if (!text) continue;
      range.selectNodeContents(t);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
      const body = t.parentElement.closest('.page-body');
      const clip = body ? body.getBoundingClientRect() : pr;
      for (const r of rects) {
        // A line's box holds the font's whole height, more than its glyphs: a quarter of it may stand out.
        const x = 2 * s, y = r.height / 4;
        if (r.left < clip.left - x || r.right > clip.right + x || r.top < clip.top - y || r.bottom > clip.bottom + y) bad.push(`cut "${text}"`);
        else if (body && r.bottom > foot.top + y) bad.push(`over the footer "${text}"`);
      }
      const first = rects[0] || { left: pr.left, top: pr.top };
      texts.push({ n, text, lines: rects.length, x: (first.left - pr.left) / s, y: (first.top - pr.top) / s });
    }
  });
  const parts = ['tbody.item', 'table.totals tr', '.payment'].map((q) => doc.querySelectorAll(`#pages ${q}`).length);
  const scale = sheets.length ? sheets[0].getBoundingClientRect().width / sheets[0].offsetWidth : 0;
  return { texts, bad, parts, scale, sheets: sheets.length };
};
// What differs from the reference, the normal view at full size. Digits count as alike: the
// visual-copy line names the minute the page was made, which may pass between two measurements.
const sameText = (a, b) => a.replace(/[0-9]/g, '0') === b.replace(/[0-9]/g, '0');
const compare = (view, got, want) => {
  const out = got.bad.map((b) => `${view}: ${b}`);
  if (got.sheets !== want.sheets) out.push(`${view}: ${got.sheets} sheets, at full size ${want.sheets}`);
  for (let i = 0; i < Math.max(got.texts.length, want.texts.length); i++) {
    const a = got.texts[i], b = want.texts[i];
    if (!a || !b || a.n !== b.n || !sameText(a.text, b.text)) out.push(`${view}: other text "${(a || b).text}"`);
    else if (a.lines !== b.lines) out.push(`${view}: "${a.text}" on ${a.lines} lines, at full size ${b.lines}`);
    else if (Math.abs(a.x - b.x) > 2 || Math.abs(a.y - b.y) > 2) out.push(`${view}: "${a.text}" moved`);
  }
  return out;
};
const reference = {};
const measure = async (lang) => {
  m.toggleSplit(false);
  if (document.documentElement.lang !== lang) {
    // as the settings dialog does: the documents follow the stored language
    m.state.settings.language = lang;
    await m.saveSettings();
    await m.switchLanguage(lang);
  }
  await shown(lang);
  const normal = layout();
  m.toggleSplit(true);
  await frames();
  const split = layout();
  const side = document.getElementById('pdfside');
  const v = document.getElementById('viewer').getBoundingClientRect();
  reference[lang] ??= normal;
  const out = compare('normal', normal, reference[lang]).concat(compare('split', split, reference[lang]));
  if (Math.abs(reference[lang].scale - 1) > 0.01) out.push(`reference at ${reference[lang].scale}`);
  if (!side || side.hidden || side.getAttribute('src') !== '/src/' + m.state.active) out.push('no pane');
  if (Math.abs(active().frame.getBoundingClientRect().width - v.width / 2) > 1) out.push('frame not half');
  return `${lang}:${out.slice(0, 4).join(';') || 'ok'}:${split.parts.join('/')}`;
};
// The page retitles itself as documents change: the status stays in the title.
let status = '';
setInterval(() => { if (status) document.title = status; }, 200);
// Resolves once the page has the size: now, or at one of its resize events.
const sized = (size) => new Promise((done) => {
  const look = () => {
    if (`${innerWidth}x${innerHeight}` !== size) return;
    removeEventListener('resize', look);
    done();
  };
  addEventListener('resize', look);
  look();
});
await shown('en');
status = 'shown';
// The start size first: there the normal view shows the page at full size, the reference.
for (const size of ['1320x920', '1000x700', '760x480']) {
  await sized(size);
  const results = [];
  for (const lang of ['en', 'de']) {
    status = `sbs measures ${size} ${lang}`;
    try {
      results.push(await measure(lang));
    } catch (e) {
      results.push(`${lang}:${e.message}`);
    }
  }
  status = `sbs ${size} ${results.join(' ')}`;
}
)";
  std::ofstream(dir_ / "data" / "settings.json") << R"({"language": "en"})";
  unsigned long id = drive(script, {pdf.string()}, "^(shown|sbs )", 120s);
  ASSERT_NE(id, 0u);
  // Two lines, the totals' rows and the payment block in the measured sheets.
  const std::string whole = ":2/[1-9][0-9]*/1";
  for (auto [width, height] : {std::pair{1320, 920}, std::pair{1000, 700}, std::pair{760, 480}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Back once the X server has given the window the size.
    ASSERT_TRUE(xdotool({"windowsize", "--sync", std::to_string(id), std::to_string(width), std::to_string(height)}));
    ASSERT_TRUE(platform::testing::WaitForTitle(x_->Display(), "^sbs " + size + " ", 180s * BLV_TEST_SLOWDOWN))
        << platform::testing::TitleOf(x_->Display(), id) << "; the window is " << shot(id).width << "x"
        << shot(id).height << "\n" << window_->Output();
    EXPECT_TRUE(std::regex_match(platform::testing::TitleOf(x_->Display(), id),
                                 std::regex("sbs " + size + " en:ok" + whole + " de:ok" + whole)))
        << platform::testing::TitleOf(x_->Display(), id);
  }
}

// Side by side stays on while a document that was not read from a PDF is shown: its frame takes the
// whole width and no pane asks the server for a PDF it does not have; back on the PDF document the
// pane shows that document's PDF again.
TEST_F(DocumentWindow, SideBySideADocumentWithoutPdfShowsNoPane) {
  const std::string xml = (fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string();
  const std::string script = kActiveDocumentSteps + R"(
// What the viewer shows: the frame's share of its width and the pane's text.
const look = async () => {
  await frames();
  const side = document.getElementById('pdfside');
  const v = document.getElementById('viewer').getBoundingClientRect();
  const share = Math.round(active().frame.getBoundingClientRect().width / v.width * 100);
  if (!side || side.getBoundingClientRect().width === 0) return `${share} none`;
  // The pane's own document once it has its address: a PDF (which the viewer keeps loading) or a
  // loaded page; a document it cannot read counts as loaded.
  await until(() => {
    try {
      const doc = side.contentDocument;
      return side.contentWindow.location.pathname === side.getAttribute('src')
        && (doc.contentType === 'application/pdf' || doc.readyState === 'complete');
    } catch {
      return true;
    }
  });
  let text = '';
  try {
    text = side.contentDocument.body.innerText;
  } catch {
    // not readable: the web view's PDF viewer
  }
  return `${share} ${side.getAttribute('src')}${/nicht gefunden|not found/i.test(text) ? ' "' + text.trim() + '"' : ''}`;
};
await shown();
const pdf = m.state.active;
m.toggleSplit(true);
const seen = [await look()];
await m.openPaths([)" + std::string("\"") + xml + R"("]);
await shown();
seen.push(await look(), String(m.state.split));
m.activate(pdf);
seen.push(await look());
setInterval(() => { document.title = `pane ${seen.join(' | ')}`; }, 200);
)";
  unsigned long id = drive(script, {fixture("invoice.pdf").string()}, "^pane ", 120s);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(platform::testing::TitleOf(x_->Display(), id), "pane 50 /src/d1 | 100 none | true | 50 /src/d1");
}

// A seeded random walk of the page's own actions in the real window for a bounded time: opening,
// switching and closing documents, side-panel notes, the register, the creation form's preview and
// booking, "XML speichern …" of the created invoice through its save dialog (answered here) with
// every document reloaded right after it, the settings dialog opened and cancelled, and reloading
// the shown document. The window must live through it and close cleanly. BLV_SOAK_SECONDS sets the length (20 s by default),
// BLV_SOAK_SEED the seed (else one per run, printed); built with sanitizers it is the soak check.
TEST_F(DocumentWindow, ARandomWalkOfThePagesActionsLeavesTheWindowAlive) {
  const char* secondsText = std::getenv("BLV_SOAK_SECONDS");
  const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 20;
  const char* seedText = std::getenv("BLV_SOAK_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                 : static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("soak: seed %u, %d s\n", seed, seconds);
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) {
    std::string xml = Slurp(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml");
    xml.replace(xml.find("<ram:ID>RE-2024-0815<"), 21, "<ram:ID>RE-SOAK-" + std::to_string(i) + "<");
    files.push_back((dir_ / "fx" / ("soak-" + std::to_string(i) + ".xml")).string());
    std::ofstream(files.back()) << xml;
  }
  files.push_back(fixture("invoice.pdf").string());
  files.push_back(fixture("long.xml").string());
  std::string list = "[";
  for (const auto& f : files) list += (list.size() > 1 ? ",\"" : "\"") + f + "\"";
  list += "]";
  const std::string script = R"(
import * as m from '/app.js';
const SEED = )" + std::to_string(seed) + R"(, FILES = )" + list + R"(, UNTIL = Date.now() + )" +
                             std::to_string(seconds * 1000) + R"(;
let s = SEED >>> 0;
const rand = () => {
  s = (s + 0x6D2B79F5) >>> 0;
  let t = s;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (a) => a[Math.floor(rand() * a.length)];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const errors = [];
window.addEventListener('error', (e) => errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason && e.reason.message || e.reason)));
while (document.body.dataset.platform !== 'linux') await pause(50);
const invoice = {
  number: 'RE-SOAK-N', buyerReference: '04011000-12345-03',
  seller: { name: 'Muster Bau GmbH', street: 'Hauptstraße 1', zip: '10115', city: 'Berlin', country: 'DE', vatId: 'DE123456789',
    eAddress: 'rechnung@muster.example', contactName: 'Anna Muster', phone: '030 123456', email: 'anna@muster.example' },
  buyer: { name: 'Kunde AG', street: 'Ring 5', zip: '80331', city: 'München', country: 'DE', eAddress: 'eingang@kunde.example' },
  payment: { means: '58', iban: 'DE02120300000000202051', bic: 'BYLADEM1001', accountName: 'Muster Bau GmbH' },
  lines: [{ name: 'Montage', description: '', articleNo: '', quantity: '2', unit: 'HUR', price: '80', vatRate: '19' }],
};
const form = async () => {
  await m.showCreate();
  Object.assign(m.cr.inv, JSON.parse(JSON.stringify(invoice)));
  m.fillCreate();
};
const actions = {
  open: () => m.openPaths([pick(FILES)]),
  switch: () => m.state.order.length && m.activate(pick(m.state.order)),
  close: () => m.state.order.length > 1 && m.closeDoc(pick(m.state.order)),
  note: () => {
    const note = document.querySelector('#sidebar textarea[data-focus="reg-note"]');
    if (!note) return;
    note.value = 'Notiz ' + Math.floor(rand() * 1000);
    note.dispatchEvent(new Event('input'));
    note.dispatchEvent(new Event('blur'));
  },
  register: () => m.toggleRegister(),
  preview: async () => { await form(); await m.crBuild(true); },
  save: async () => { await form(); await m.crSave(); },
  xml: async () => {
    await form();
    const id = await m.crBuild(false);
    if (!id) return;
    xmlSaves++;
    await m.crSaveXML(id);
    await m.reloadAll();
  },
  settings: async () => {
    m.openSettings();
    await pause(100 + rand() * 300);
    document.getElementById('settings-cancel').click();
  },
  reload: () => m.reloadActive(),
};
const names = Object.keys(actions);
let steps = 0, xmlSaves = 0;
// The save dialog comes at least once, within the first few steps.
const firstXml = Math.floor(rand() * 4);
while (Date.now() < UNTIL) {
  const name = steps === firstXml ? 'xml' : pick(names);
  try {
    await actions[name]();
  } catch (e) {
    // an action's own failure is the page's to show
  }
  steps++;
  await pause(20 + rand() * 200);
}
// Late answers may still retitle the page: the result stays in the title.
setInterval(() => { document.title = `soak done ${steps} ${errors.length} ${xmlSaves}`; }, 200);
)";
  // Every save dialog is answered with a new file in out/ until the walk reports its end.
  fs::create_directories(dir_ / "out");
  launch(driverArgs(script, {files[0]}), PAGE_DRIVER);
  std::optional<unsigned long> done;
  int answered = 0;
  // A sanitizer build walks and reloads several times slower.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + 120s * BLV_TEST_SLOWDOWN;
  while (!done && std::chrono::steady_clock::now() < end) {
    if (auto dialog = platform::testing::WaitForTitle(x_->Display(), kSaveXMLDialog, 300ms)) {
      ++answered;
      ASSERT_TRUE(saveAs(*dialog, dir_ / "out" / ("soak-" + std::to_string(answered) + "-xml.xml")))
          << "the save dialog did not take the name; seed " << seed;
    }
    done = platform::testing::WaitForTitle(x_->Display(), "^soak done ", 300ms);
  }
  ASSERT_TRUE(done) << "seed " << seed << "\n" << window_->Output();
  const unsigned long id = *done;
  // No error was thrown in the page, and every save went through the dialog into its file.
  std::smatch counts;
  const std::string title = platform::testing::TitleOf(x_->Display(), id);
  ASSERT_TRUE(std::regex_match(title, counts, std::regex("soak done [0-9]+ ([0-9]+) ([0-9]+)"))) << title;
  std::printf("soak: %s, %d saved through the dialog\n", title.c_str(), answered);
  EXPECT_EQ(counts[1], "0") << title << " seed " << seed;
  EXPECT_GE(answered, 1) << title << " seed " << seed;
  EXPECT_EQ(std::to_string(answered), counts[2]) << title << " seed " << seed;
  for (int i = 1; i <= answered; ++i) {
    const fs::path saved = dir_ / "out" / ("soak-" + std::to_string(i) + "-xml.xml");
    EXPECT_NE(Slurp(saved).find(">RE-SOAK-N<"), std::string::npos) << saved << " seed " << seed;
  }
  // Alive to the end, and closing it ends the program normally.
  EXPECT_FALSE(window_->Wait(1ms).has_value()) << window_->Output();
  ASSERT_TRUE(platform::testing::CloseWindow(x_->Display(), id));
  EXPECT_EQ(window_->Wait(30s * BLV_TEST_SLOWDOWN), 0) << window_->Output() << " seed " << seed;
  EXPECT_EQ(window_->Output().find("Seitenprozess beendet"), std::string::npos) << window_->Output();
}

// A real drag with the mouse, from an attachment in the side panel onto the first invoice line in
// the document's frame, links the attachment to that line.
TEST_F(DocumentWindow, AnAttachmentDraggedOntoALineInTheDocumentIsLinkedToIt) {
  // Shows where the CSV attachment and the first line stand, then waits for the line's chip.
  const std::string script = R"(
import * as m from '/app.js';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (f) => { while (!f()) await pause(50); };
const frame = () => document.querySelector('#frames iframe.active');
await until(() => frame()?.contentWindow?.__ovnReady === true && document.querySelector('#sidebar .att'));
const item = [...document.querySelectorAll('#sidebar .att')].find((a) => /\.csv$/.test(a.querySelector('.name').textContent));
item.scrollIntoView({ block: 'center' });
const row = frame().contentDocument.querySelector('tbody.item[data-line="1"] td');
row.scrollIntoView({ block: 'center' });
await pause(500);
const a = item.getBoundingClientRect();
const f = frame().getBoundingClientRect();
const r = row.getBoundingClientRect();
const zoom = m.state.zoom / 100;
const at = (x, y) => `${Math.round(x)} ${Math.round(y)}`;
// The steps of the gesture as the page sees them: the drag has started, it is over the line.
document.addEventListener('dragstart', () => { document.title = 'dragging'; }, { once: true });
frame().contentDocument.addEventListener('dragover', (e) => {
  if (document.title === 'dragging' && e.target.closest && e.target.closest('tbody.item[data-line="1"]')) document.title = 'over';
});
document.title = `drag ${at(a.left + 40, a.top + 12)} ${at(f.left + (r.left + r.width / 3) * zoom, f.top + (r.top + r.height / 2) * zoom)}`;
// The panel is drawn anew once the link is stored.
await until(() => [...document.querySelectorAll(`#sidebar .att[data-key="${item.dataset.key}"] .chip`)].some((c) => c.textContent === 'Pos. 1'));
document.title = 'linked';
)";
  unsigned long id = drive(script, {(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string()}, "^drag ");
  ASSERT_NE(id, 0u);
  std::smatch at;
  const std::string title = platform::testing::TitleOf(x_->Display(), id);
  ASSERT_TRUE(std::regex_match(title, at, std::regex("drag (\\d+) (\\d+) (\\d+) (\\d+)"))) << title;
  const std::string w = std::to_string(id);
  const int ax = std::stoi(at[1]), ay = std::stoi(at[2]), lx = std::stoi(at[3]), ly = std::stoi(at[4]);
  const auto move = [&](int x, int y) {
    return xdotool({"mousemove", "--window", w, std::to_string(x), std::to_string(y), "sleep", "0.1"});
  };
  // Press on the item and pass the drag threshold in small steps as a hand does, until the page has
  // started the drag; a hand keeps moving too.
  ASSERT_TRUE(xdotool({"mousemove", "--window", w, std::to_string(ax), std::to_string(ay), "mousedown", "1"}));
  for (int step : {4, 9, 19}) ASSERT_TRUE(move(ax - step, ay + step / 3));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; platform::testing::TitleOf(x_->Display(), id) != "dragging"; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now() - started, 60s) << "the drag did not start";
    ASSERT_TRUE(move(ax - 19 - i % 2, ay + 6));
  }
  // Over to the line in steps, then small moves over it until the frame has seen the drag there.
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(move(ax - 19 + (lx - ax + 19) * i / 8, ay + (ly - ay) * i / 8));
  const auto moved = std::chrono::steady_clock::now();
  for (int i = 0; platform::testing::TitleOf(x_->Display(), id) != "over"; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now() - moved, 60s) << "the drag never came over the line";
    ASSERT_TRUE(move(lx + 2 + i % 2, ly + 1));
  }
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(platform::testing::WaitForTitle(x_->Display(), "^linked$", 60s))
      << platform::testing::TitleOf(x_->Display(), id) << "\n" << window_->Output();
}

// The register at the window's start size in the real window, German and English: no header, date,
// amount or control of a row is cut, the sender keeps a readable width, and the list does not
// scroll sideways.
TEST_F(DocumentWindow, TheRegisterAtTheStartSizeKeepsDatesAmountsAndHeadersWhole) {
  // Steps on an interval, each when the page is ready for it.
  const std::string script = R"(
import * as m from '/app.js';
const report = [];
const langs = ['de', 'en'];
let busy = false;
let shownAt = 0;
const measure = (lang) => {
  const cut = (c) => c.scrollWidth > c.clientWidth + 0.5;
  const list = document.querySelector('#regview .reg-list.in-only');
  const heads = [...document.querySelectorAll('#regview .in-only .reg-table th')];
  const bad = heads.filter(cut).map((h) => h.textContent);
  for (const r of document.querySelectorAll('#reg-rows tr')) {
    for (const i of [1, 5, 6, 11]) if (cut(r.children[i]) || [...r.children[i].querySelectorAll('span')].some(cut)) bad.push(heads[i].textContent);
    if (r.children[4].clientWidth < 90) bad.push('sender ' + r.children[4].clientWidth);
    for (const x of r.querySelectorAll('button, .pick')) {
      const a = x.getBoundingClientRect(), b = x.closest('td').getBoundingClientRect();
      if (a.left < b.left - 0.5 || a.right > b.right + 0.5 || (x.localName === 'button' && cut(x))) bad.push('control ' + x.textContent);
    }
    for (const x of r.querySelectorAll('.pick-v')) if (cut(x)) bad.push('list ' + x.textContent);
  }
  if (list.scrollWidth > list.clientWidth + 0.5) bad.push('scrolls');
  report.push(`${lang}:${bad.join(',') || 'ok'}`);
};
setInterval(() => {
  if (busy) return;
  if (report.length === langs.length) {
    document.title = 'register ' + report.join(' ');
    return;
  }
  const lang = langs[report.length];
  if (m.state.order.length < 2) return;
  if (document.documentElement.lang !== lang) {
    busy = true;
    m.hideRegister();
    m.switchLanguage(lang).finally(() => { busy = false; });
    return;
  }
  if (document.getElementById('regview').hidden) {
    m.showRegister('in');
    shownAt = Date.now();
    return;
  }
  if (document.querySelectorAll('#reg-rows tr').length === 2 && Date.now() - shownAt > 500) measure(lang);
}, 100);
)";
  std::string other = Slurp(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml");
  other.replace(other.find("<ram:ID>RE-2024-0815<"), 21, "<ram:ID>RE-2024-0816<");
  std::ofstream(fixture("other.xml")) << other;
  unsigned long id = drive(script, {(fs::path(BLV_TESTDATA_DIR) / "cii" / "rich_invoice.xml").string(), fixture("other.xml").string()},
                           "^register ");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(platform::testing::TitleOf(x_->Display(), id), "register de:ok en:ok");
}

}  // namespace
}  // namespace blv::belvaro
