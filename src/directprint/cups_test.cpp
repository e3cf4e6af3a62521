// Printing for real through a cupsd of the test's own; the machine's CUPS is never asked.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stop_token>
#include <thread>

#include "directprint/device.h"
#include "platform/process.h"
#include "testsupport/cupsd.h"

namespace blv::directprint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kQueue = "Belvaro-Test";

// A file that cannot be opened gives an empty text, not an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A grey image of a page read back from the printed PDF.
struct grey {
  // Size in pixels; pix holds one byte per pixel, row by row from the top, 0 being black.
  int w = 0, h = 0;
  std::string pix;
  // Darkness at a point given in millimetres from the top-left corner.
  bool DarkAt(double xmm, double ymm) const {
    // Scales from A4, 210 by 297 mm. On an image 83 by 117 pixels, the point (35, 35) falls on
    // column 13, row 13, which is index 13 * 83 + 13 = 1092.
    const int x = static_cast<int>(xmm / 210 * w);
    const int y = static_cast<int>(ymm / 297 * h);
    // char may be signed; without the cast a light 200 would read as -56 and pass for dark.
    return static_cast<unsigned char>(pix[static_cast<std::size_t>(y * w + x)]) < 128;
  }
};

grey ReadPGM(const fs::path& p) {
  std::istringstream in(Slurp(p));
  std::string magic;
  grey g;
  int max = 0;
  in >> magic >> g.w >> g.h >> max;
  // Exactly one whitespace byte ends the header. Skipping more could swallow pixels whose value
  // happens to be that of a space or newline.
  in.get();
  g.pix.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(g.pix.size(), static_cast<std::size_t>(g.w * g.h));
  return g;
}

// Mark squares: document d in the top row, page p in the row below, 30 mm wide at 50 mm steps.
render::Op Mark(int column, double y) {
  render::Op op;
  op.Kind = "fill";
  // Columns 1, 2 and 3 start at 20, 70 and 120 mm, which leaves 20 mm of white between marks.
  op.X = 20 + 50.0 * (column - 1);
  op.Y = y;
  op.W = 30;
  op.H = 30;
  op.Color = "#000000";
  return op;
}
constexpr double kDocRow = 20;
constexpr double kPageRow = 100;

// Numbers count from 1. Each page carries its document and page number as mark positions, so its
// place in the printout can be read back from pixels alone.
render::Job MarkedDoc(int doc, int pages) {
  render::Job j;
  j.Title = "Beleg " + std::to_string(doc);
  for (int p = 1; p <= pages; ++p) j.Pages.push_back({Mark(doc, kDocRow), Mark(p, kPageRow)});
  return j;
}

// Every test gets a server without queues and adds those it needs; where no server can be started,
// the test is skipped.
class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testsupport::TestCupsd::Start(why);
    if (!server_) GTEST_SKIP() << "no test cupsd: " << why;
  }
  std::unique_ptr<testsupport::TestCupsd> server_;
};

TEST_F(CupsPrint, TwoDocumentsTwiceGiveTenA4PagesInCollatedOrder) {
  ASSERT_TRUE(server_->AddQueue(kQueue, true));
  // The empty printer name selects the server's default, which AddQueue set with its true. Two
  // copies of 2 + 3 pages make 10.
  auto ok = Print({MarkedDoc(1, 2), MarkedDoc(2, 3)}, "", 2, "Zwei Belege");
  ASSERT_TRUE(ok) << ok.error().Message();
  // Print returns once the document is handed over, so the job's end has to be awaited before the
  // output is read.
  const testsupport::EndedJob job = testsupport::WaitForLastJob(kQueue);
  EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.Title, "Zwei Belege");

  const fs::path printed = server_->Output(kQueue);
  ASSERT_TRUE(fs::exists(printed));
  // The range makes pdfinfo list the size of each page instead of only the first; 100 lies well
  // beyond the expected 10.
  const std::string info = platform::Run({"/usr/bin/pdfinfo", "-f", "1", "-l", "100", printed.string()}, "", {30s, 0, 1 << 20})->Out;
  EXPECT_NE(info.find("Pages:           10\n"), std::string::npos) << info;
  std::istringstream lines(info);
  int a4 = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.starts_with("Page ") && l.find(" size: ") != std::string::npos && l.ends_with("(A4)")) ++a4;
  }
  EXPECT_EQ(a4, 10) << info;

  const fs::path prefix = server_->Dir() / "page";
  // 10 dpi is enough: a 30 mm mark is still about 12 pixels wide.
  auto r = platform::Run({"/usr/bin/pdftoppm", "-r", "10", "-gray", printed.string(), prefix.string()}, "",
                         {60s, 0, 1 << 20});
  ASSERT_TRUE(r && r->Ok());
  const std::vector<std::pair<int, int>> order{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3},
                                               {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // pdftoppm pads page numbers to the width of the last one, so ten pages run from page-01 to
    // page-10.
    const grey g = ReadPGM(prefix.string() + "-" + (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".pgm");
    for (int c = 1; c <= 3; ++c) {
      // Probes the centres of the three possible marks, at 35, 85 and 135 mm. Page 3 is {2, 1}: in
      // the document row only 85 may be dark, in the page row only 35.
      EXPECT_EQ(g.DarkAt(35 + 50.0 * (c - 1), kDocRow + 15), c == order[i].first) << "page " << i + 1 << " column " << c;
      EXPECT_EQ(g.DarkAt(35 + 50.0 * (c - 1), kPageRow + 15), c == order[i].second) << "page " << i + 1 << " column " << c;
    }
    // A spot below both rows must be white, which rules out a sheet that is dark all over.
    EXPECT_FALSE(g.DarkAt(105, 250)) << "page " << i + 1;
  }
}

TEST_F(CupsPrint, EmptyDocumentNameShowsBelvaroInTheQueue) {
  // The queue is not made the default, so the job below has to name it.
  ASSERT_TRUE(server_->AddQueue(kQueue, false));
  auto ok = Print({MarkedDoc(1, 1)}, kQueue, 1, "");
  ASSERT_TRUE(ok) << ok.error().Message();
  const testsupport::EndedJob job = testsupport::WaitForLastJob(kQueue);
  EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.Title, "Belvaro");
}

TEST_F(CupsPrint, FailedPageCancelsTheJobAndPrintsNothing) {
  ASSERT_TRUE(server_->AddQueue(kQueue, true));
  auto dev = CupsDevice();
  int calls = 0;
  // Page 1 is rendered normally and page 2 fails, so the error comes in the middle of a document,
  // and its message must reach the caller unchanged.
  auto failSecond = [&](const render::Job& job, int page, double dpi) -> Result<pdfexport::Bitmap> {
    if (++calls == 2) return Fail(Error("Seite 2 gibt es nicht"));
    return pdfexport::Render(job, page, dpi);
  };
  auto ok = Print(*dev, failSecond, {MarkedDoc(1, 3)}, "", 1, "Abgebrochen");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Message(), "Seite 2 gibt es nicht");
  const testsupport::EndedJob job = testsupport::WaitForLastJob(kQueue);
  EXPECT_EQ(job.Title, "Abgebrochen");
  EXPECT_EQ(job.State, IPP_JSTATE_CANCELED);
  // The output file may be absent or empty; both mean nothing was printed.
  EXPECT_FALSE(fs::exists(server_->Output(kQueue)) && fs::file_size(server_->Output(kQueue)) > 0);
}

TEST_F(CupsPrint, PrintersMarkTheServersDefault) {
  ASSERT_TRUE(server_->AddQueue("Archiv", false));
  ASSERT_TRUE(server_->AddQueue(kQueue, true));
  auto got = Printers();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Printer>{{"Archiv", false}, {kQueue, true}}));
  EXPECT_EQ(DefaultPrinter(), kQueue);
}

// CUPS answers a server without queues with a client error. The device takes that for an empty
// list, so Printers succeeds and only printing to the default fails.
TEST_F(CupsPrint, ServerWithoutQueues) {
  auto got = Printers();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(DefaultPrinter(), "");
  auto ok = Print({MarkedDoc(1, 1)}, "", 1, "x");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Message(), "kein Standarddrucker eingerichtet");
}

TEST_F(CupsPrint, UnknownPrinterIsNotReachable) {
  ASSERT_TRUE(server_->AddQueue(kQueue, true));
  // The second name is the real queue followed by a NUL byte and "x". Passed on as a C string it
  // would end at the NUL and reach that queue, so Open has to refuse it first.
  for (const std::string& name : {std::string("Nirgendwo"), std::string(kQueue) + std::string(1, '\0') + "x"}) {
    auto ok = Print({MarkedDoc(1, 1)}, name, 1, "x");
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().Message().starts_with("Drucker „" + name + "“ nicht erreichbar: ")) << ok.error().Message();
  }
  // Neither reached the queue.
  cups_job_t* jobs = nullptr;
  // Asks for jobs of all users in any state, so a cancelled or finished job would be counted too.
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  EXPECT_EQ(n, 0);
}

TEST(CupsUnreachable, PrinterListFailsAndNoDefault) {
  // The process id keeps the folder's name unique, and it is not created, so no socket can be
  // listening there.
  const fs::path gone = fs::temp_directory_path() / ("blv-no-cupsd-" + std::to_string(::getpid())) / "cups.sock";
  ::setenv("CUPS_SERVER", gone.c_str(), 1);
  ::setenv("CUPS_SERVERROOT", gone.parent_path().c_str(), 1);
  ::setenv("HOME", gone.parent_path().c_str(), 1);
  // libcups may have settled on a server in this thread already, in which case the environment
  // alone would come too late.
  cupsSetServer(gone.c_str());
  auto got = Printers();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("Druckerliste: ")) << got.error().Message();
  // The "Druckerliste: " text wraps the CUPS error, which must stay reachable as the cause.
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(DefaultPrinter(), "");
  auto ok = Print({MarkedDoc(1, 1)}, "Büro", 1, "x");
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().Message().starts_with("Drucker „Büro“ nicht erreichbar: ")) << ok.error().Message();
}

}  // namespace
}  // namespace blv::directprint
