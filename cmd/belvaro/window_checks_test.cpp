// The page in the real window under a private X server: a file dragged from another program over a
// document shows the drop overlay and opens, the "pdf" view shows the sender's PDF, and printing a
// long invoice through GTK's print dialog to a file gives every sheet of the document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/testchild.h"
#include "program_env.h"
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
    std::this_thread::sleep_for(1s);  // the printer list fills in
    // Chooses the file printer (its row) and presses "Print" by its mnemonic.
    if (!xdotool({"mousemove", "--window", std::to_string(*dialog), "85", "85", "click", "1", "sleep", "0.5", "key",
                  "alt+p"})) {
      ADD_FAILURE() << "xdotool failed";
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

  // Starts belvaro with args in its home folder (GTK's file printer writes there) and waits for a
  // window titled after pattern.
  unsigned long start(const std::vector<std::string>& args, const std::string& pattern,
                      const std::string& program = BELVARO_PROGRAM) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    window_ = std::make_unique<Child>(argv, env(), (dir_ / "home").string());
    auto id = platform::testing::WaitForTitle(x_->Display(), pattern, 60s);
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
  std::this_thread::sleep_for(1s);  // the document page lays itself out
  // Points spread over the window below the toolbar; the overlay's layer tints all of them.
  std::vector<std::pair<int, int>> points;
  for (int x = 60; x < 1100; x += 100) {
    for (int y = 150; y < 950; y += 100) points.emplace_back(x, y);
  }
  const Shot before = shot(id);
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
  EXPECT_TRUE(platform::testing::WaitForTitle(x_->Display(), "^Rechnung Nr\\. RE-2024-400 – Belvaro$", 30s))
      << platform::testing::TitleOf(x_->Display(), id) << Slurp(dir_ / "data" / "belvaro.log");
}

TEST_F(DocumentWindow, ThePdfViewShowsTheSendersPdf) {
  unsigned long id = start({fixture("invoice.pdf").string()}, "^Rechnung Nr\\. RE-2024-0815 – Belvaro$");
  ASSERT_NE(id, 0u);
  // The view switch stands above the document; its current button ("Rechnungsdaten") is in the
  // accent colour and the one for the PDF right beside it.
  struct Run {
    int left = -1, right = -1, y = -1;
  };
  // Searched below the toolbar and left of the side panel.
  auto onButton = [](const Shot& s) {
    Run r;
    for (int y = 50; y < 200 && r.left < 0; ++y) {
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

}  // namespace
}  // namespace blv::belvaro
