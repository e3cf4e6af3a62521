// Printing for real through a cupsd of the test's own (own configuration, socket in a temporary
// folder, a file: queue with the Generic PDF Printer description); the machine's CUPS is never
// asked.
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

namespace blv::directprint {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
constexpr const char* kGenericPdf = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
constexpr const char* kQueue = "Belvaro-Test";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A cupsd of this test: started in a temporary folder, stopped by its process id.
class testCupsd {
 public:
  // Starts the server (stopped with this object, by its process group) and points this process's CUPS client at it; empty with the reason in why
  // when the server cannot start here.
  static std::unique_ptr<testCupsd> Start(std::string& why) {
    if (!fs::exists(kCupsd)) {
      why = "cupsd is not installed (scripts/install-deps.sh installs cups)";
      return nullptr;
    }
    auto s = std::unique_ptr<testCupsd>(new testCupsd);
    char tmpl[] = "/tmp/blv-cupsd-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      why = "no temporary folder";
      return nullptr;
    }
    s->dir_ = tmpl;
    // The filters run as the server's unprivileged user: they read the configuration and use the
    // temporary folder.
    fs::permissions(s->dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"etc", "spool", "cache", "state", "log", "out", "tmp"}) fs::create_directory(s->dir_ / sub);
    ::chmod((s->dir_ / "tmp").c_str(), 01777);
    ::chmod((s->dir_ / "out").c_str(), 0777);
    s->socket_ = (s->dir_ / "cups.sock").string();
    Write(s->dir_ / "etc/cupsd.conf", "Listen " + s->socket_ +
                                          "\n"
                                          "LogLevel info\n"
                                          "WebInterface No\n"
                                          "Browsing No\n"
                                          "DefaultAuthType None\n"
                                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                          "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                          "</Policy>\n");
    const std::string d = s->dir_.string();
    Write(s->dir_ / "etc/cups-files.conf", "FileDevice Yes\nServerRoot " + d + "/etc\nRequestRoot " + d +
                                               "/spool\nTempDir " + d + "/tmp\nCacheDir " + d + "/cache\nStateDir " +
                                               d + "/state\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                                               "/log/access_log\nPageLog " + d + "/log/page_log\nPrintcap " + d +
                                               "/state/printcap\n");

    const std::vector<std::string> argv{kCupsd, "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"};
    // Runs until stopped; killed with this process at the latest.
    s->done_ = std::async(std::launch::async, [argv, stop = s->stop_.get_token()] {
      return platform::Run(argv, "", {0ms, 0, 1 << 20}, {platform::Keep::ErrorOutput, stop, true});
    });
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!s->Reachable()) {
      if (s->done_.wait_for(50ms) == std::future_status::ready) {
        auto r = s->done_.get();
        why = r ? "cupsd ended at start (" + r->Describe({}) + "): " + r->Out + Slurp(s->dir_ / "log/error_log")
                : "cupsd cannot be started: " + r.error().Message();
        return nullptr;
      }
      if (std::chrono::steady_clock::now() > until) {
        why = "cupsd does not answer on its socket: " + Slurp(s->dir_ / "log/error_log");
        return nullptr;
      }
    }
    // The client reads nothing of the machine's or the user's CUPS settings either.
    ::setenv("CUPS_SERVER", s->socket_.c_str(), 1);
    ::setenv("CUPS_SERVERROOT", (s->dir_ / "etc").c_str(), 1);
    ::setenv("HOME", s->dir_.c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    cupsSetServer(s->socket_.c_str());
    return s;
  }

  ~testCupsd() {
    stop_.request_stop();
    if (done_.valid()) done_.wait();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Adds a file: queue with the Generic PDF Printer description and A4 as its default medium,
  // printing into out/<name>.pdf; made the server's default when asked.
  void AddQueue(const std::string& name, bool makeDefault) {
    ASSERT_TRUE(fs::exists(kGenericPdf)) << kGenericPdf << " is missing (package cups-filters)";
    Admin({kLpadmin, "-h", socket_, "-p", name, "-E", "-v", "file://" + Output(name).string(), "-P", kGenericPdf,
           "-o", "PageSize=A4"});
    if (makeDefault) Admin({kLpadmin, "-h", socket_, "-d", name});
  }

  fs::path Output(const std::string& queue) const { return dir_ / "out" / (queue + ".pdf"); }
  const fs::path& Dir() const { return dir_; }

 private:
  testCupsd() = default;

  bool Reachable() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  static void Admin(const std::vector<std::string>& argv) {
    auto r = platform::Run(argv, "", {30s, 0, 1 << 20});
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(r->Ok()) << argv[0] << " " << r->Describe({});
  }

  fs::path dir_;
  std::string socket_;
  std::stop_source stop_;
  std::future<Result<platform::Exit>> done_;
};

// The last job of a queue once it has ended (completed, cancelled or aborted).
struct endedJob {
  std::string title;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
};

endedJob WaitForLastJob(const std::string& queue) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (true) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    const cups_job_t* last = nullptr;
    for (int i = 0; i < n; ++i) {
      if (last == nullptr || jobs[i].id > last->id) last = &jobs[i];
    }
    endedJob out;
    if (last != nullptr) out = {last->title, last->state};
    cupsFreeJobs(n, jobs);
    if (out.state >= IPP_JSTATE_CANCELED || std::chrono::steady_clock::now() > until) return out;
    std::this_thread::sleep_for(100ms);
  }
}

// A grey image of a page read back from the printed PDF.
struct grey {
  int w = 0, h = 0;
  std::string pix;
  // Darkness at a point given in millimetres from the top-left corner.
  bool DarkAt(double xmm, double ymm) const {
    const int x = static_cast<int>(xmm / 210 * w);
    const int y = static_cast<int>(ymm / 297 * h);
    return static_cast<unsigned char>(pix[static_cast<std::size_t>(y * w + x)]) < 128;
  }
};

grey ReadPGM(const fs::path& p) {
  std::istringstream in(Slurp(p));
  std::string magic;
  grey g;
  int max = 0;
  in >> magic >> g.w >> g.h >> max;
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
  op.X = 20 + 50.0 * (column - 1);
  op.Y = y;
  op.W = 30;
  op.H = 30;
  op.Color = "#000000";
  return op;
}
constexpr double kDocRow = 20;
constexpr double kPageRow = 100;

render::Job MarkedDoc(int doc, int pages) {
  render::Job j;
  j.Title = "Beleg " + std::to_string(doc);
  for (int p = 1; p <= pages; ++p) j.Pages.push_back({Mark(doc, kDocRow), Mark(p, kPageRow)});
  return j;
}

class CupsPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = testCupsd::Start(why);
    if (!server_) GTEST_SKIP() << "no test cupsd: " << why;
  }
  std::unique_ptr<testCupsd> server_;
};

TEST_F(CupsPrint, TwoDocumentsTwiceGiveTenA4PagesInCollatedOrder) {
  server_->AddQueue(kQueue, true);
  auto ok = Print({MarkedDoc(1, 2), MarkedDoc(2, 3)}, "", 2, "Zwei Belege");
  ASSERT_TRUE(ok) << ok.error().Message();
  const endedJob job = WaitForLastJob(kQueue);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.title, "Zwei Belege");

  const fs::path printed = server_->Output(kQueue);
  ASSERT_TRUE(fs::exists(printed));
  const std::string info = platform::Run({"/usr/bin/pdfinfo", "-f", "1", "-l", "100", printed.string()}, "", {30s, 0, 1 << 20})->Out;
  EXPECT_NE(info.find("Pages:           10\n"), std::string::npos) << info;
  std::istringstream lines(info);
  int a4 = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.starts_with("Page ") && l.find(" size: ") != std::string::npos && l.ends_with("(A4)")) ++a4;
  }
  EXPECT_EQ(a4, 10) << info;

  const fs::path prefix = server_->Dir() / "page";
  auto r = platform::Run({"/usr/bin/pdftoppm", "-r", "10", "-gray", printed.string(), prefix.string()}, "",
                         {60s, 0, 1 << 20});
  ASSERT_TRUE(r && r->Ok());
  const std::vector<std::pair<int, int>> order{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3},
                                               {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const grey g = ReadPGM(prefix.string() + "-" + (i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".pgm");
    for (int c = 1; c <= 3; ++c) {
      EXPECT_EQ(g.DarkAt(35 + 50.0 * (c - 1), kDocRow + 15), c == order[i].first) << "page " << i + 1 << " column " << c;
      EXPECT_EQ(g.DarkAt(35 + 50.0 * (c - 1), kPageRow + 15), c == order[i].second) << "page " << i + 1 << " column " << c;
    }
    EXPECT_FALSE(g.DarkAt(105, 250)) << "page " << i + 1;
  }
}

TEST_F(CupsPrint, EmptyDocumentNameShowsBelvaroInTheQueue) {
  server_->AddQueue(kQueue, false);
  auto ok = Print({MarkedDoc(1, 1)}, kQueue, 1, "");
  ASSERT_TRUE(ok) << ok.error().Message();
  const endedJob job = WaitForLastJob(kQueue);
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.title, "Belvaro");
}

TEST_F(CupsPrint, FailedPageCancelsTheJobAndPrintsNothing) {
  server_->AddQueue(kQueue, true);
  auto dev = CupsDevice();
  int calls = 0;
  auto failSecond = [&](const render::Job& job, int page, double dpi) -> Result<pdfexport::Bitmap> {
    if (++calls == 2) return Fail(Error("Seite 2 gibt es nicht"));
    return pdfexport::Render(job, page, dpi);
  };
  auto ok = Print(*dev, failSecond, {MarkedDoc(1, 3)}, "", 1, "Abgebrochen");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Message(), "Seite 2 gibt es nicht");
  const endedJob job = WaitForLastJob(kQueue);
  EXPECT_EQ(job.title, "Abgebrochen");
  EXPECT_EQ(job.state, IPP_JSTATE_CANCELED);
  EXPECT_FALSE(fs::exists(server_->Output(kQueue)) && fs::file_size(server_->Output(kQueue)) > 0);
}

TEST_F(CupsPrint, PrintersMarkTheServersDefault) {
  server_->AddQueue("Archiv", false);
  server_->AddQueue(kQueue, true);
  auto got = Printers();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Printer>{{"Archiv", false}, {kQueue, true}}));
  EXPECT_EQ(DefaultPrinter(), kQueue);
}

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
  server_->AddQueue(kQueue, true);
  for (const std::string& name : {std::string("Nirgendwo"), std::string(kQueue) + std::string(1, '\0') + "x"}) {
    auto ok = Print({MarkedDoc(1, 1)}, name, 1, "x");
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().Message().starts_with("Drucker „" + name + "“ nicht erreichbar: ")) << ok.error().Message();
  }
  // Neither reached the queue.
  cups_job_t* jobs = nullptr;
  const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  EXPECT_EQ(n, 0);
}

TEST(CupsUnreachable, PrinterListFailsAndNoDefault) {
  const fs::path gone = fs::temp_directory_path() / ("blv-no-cupsd-" + std::to_string(::getpid())) / "cups.sock";
  ::setenv("CUPS_SERVER", gone.c_str(), 1);
  ::setenv("CUPS_SERVERROOT", gone.parent_path().c_str(), 1);
  ::setenv("HOME", gone.parent_path().c_str(), 1);
  cupsSetServer(gone.c_str());
  auto got = Printers();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("Druckerliste: ")) << got.error().Message();
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(DefaultPrinter(), "");
  auto ok = Print({MarkedDoc(1, 1)}, "Büro", 1, "x");
  ASSERT_FALSE(ok);
  EXPECT_TRUE(ok.error().Message().starts_with("Drucker „Büro“ nicht erreichbar: ")) << ok.error().Message();
}

}  // namespace
}  // namespace blv::directprint
