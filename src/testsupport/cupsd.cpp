/*
 * Runs a private print server in a temporary folder and drives it with the real CUPS tools. Start
 * writes the configuration, launches cupsd on a background thread and polls its socket until it
 * answers, then points the process's CUPS client at it. AddQueue needs that running server, and
 * the WaitFor functions ask whichever server the client is set to, so Start has to come first. The
 * destructor stops the server before it deletes the folder.
 */
#include "testsupport/cupsd.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace blv::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kLpadmin = "/usr/sbin/lpadmin";
constexpr const char* kGenericPdf = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

// A file that cannot be opened reads as "", so a missing log only shortens the message.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Tells a tool that could not be run from one that ended badly; the second error carries the
// tool's own output.
Result<void> admin(const std::vector<std::string>& argv) {
  auto r = platform::Run(argv, "", {30s, 0, 1 << 20});
  if (!r) return Fail(r.error());
  if (!r->Ok()) return Fail(Error(argv[0] + " " + r->Describe({}) + ": " + r->Out));
  return {};
}

}  // namespace

std::unique_ptr<TestCupsd> TestCupsd::Start(std::string& why) {
  if (!fs::exists(kCupsd)) {
    why = "cupsd is not installed (scripts/install-deps.sh installs cups)";
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it. From here on every early
  // return runs the destructor, which cleans up what exists so far.
  auto s = std::unique_ptr<TestCupsd>(new TestCupsd);
  char tmpl[] = "/tmp/blv-cupsd-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    why = "no temporary folder";
    return nullptr;
  }
  // Set only after mkdtemp has succeeded and filled in tmpl; while dir_ is empty the destructor
  // removes nothing.
  s->dir_ = tmpl;
  // The filters run as the server's unprivileged user: they read the configuration and use the
  // temporary folder.
  fs::permissions(s->dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  // The configuration below names most of these folders, so both must change together.
  for (const char* sub : {"etc", "spool", "cache", "state", "log", "out", "tmp"}) fs::create_directory(s->dir_ / sub);
  ::chmod((s->dir_ / "tmp").c_str(), 01777);
  ::chmod((s->dir_ / "out").c_str(), 0777);
  // Kept directly in the folder because a Unix socket path must fit into the small sun_path that
  // reachable fills.
  s->socket_ = (s->dir_ / "cups.sock").string();
  write(s->dir_ / "etc/cupsd.conf", "Listen " + s->socket_ +
                                        "\n"
                                        "LogLevel info\n"
                                        "WebInterface No\n"
                                        "Browsing No\n"
                                        "DefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
  const std::string d = s->dir_.string();
  // FileDevice Yes is what lets AddQueue use file: printers, which CUPS refuses by default.
  write(s->dir_ / "etc/cups-files.conf", "FileDevice Yes\nServerRoot " + d + "/etc\nRequestRoot " + d +
                                             "/spool\nTempDir " + d + "/tmp\nCacheDir " + d + "/cache\nStateDir " +
                                             d + "/state\nErrorLog " + d + "/log/error_log\nAccessLog " + d +
                                             "/log/access_log\nPageLog " + d + "/log/page_log\nPrintcap " + d +
                                             "/state/printcap\n");

  // -f keeps cupsd in the foreground, so the process being run is the server itself and its end is
  // the server's end.
  const std::vector<std::string> argv{kCupsd, "-f", "-c", d + "/etc/cupsd.conf", "-s", d + "/etc/cups-files.conf"};
  // Runs until stopped; killed with this process at the latest.
  s->done_ = std::async(std::launch::async, [argv, stop = s->stop_.get_token()] {
    return platform::Run(argv, "", {0ms, 0, 1 << 20}, {platform::Keep::ErrorOutput, stop, true});
  });
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (!s->reachable()) {
    // The wait doubles as the 50 ms pause between attempts and notices a server that has already
    // ended, so a bad configuration fails at once instead of after 15 s.
    if (s->done_.wait_for(50ms) == std::future_status::ready) {
      // get() leaves done_ invalid, which is why the destructor asks valid() before waiting.
      auto r = s->done_.get();
      why = r ? "cupsd ended at start (" + r->Describe({}) + "): " + r->Out + slurp(s->dir_ / "log/error_log")
              : "cupsd cannot be started: " + r.error().Message();
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > until) {
      why = "cupsd does not answer on its socket: " + slurp(s->dir_ / "log/error_log");
      return nullptr;
    }
  }
  // The client reads nothing of the machine's or the user's CUPS settings either.
  ::setenv("CUPS_SERVER", s->socket_.c_str(), 1);
  ::setenv("CUPS_SERVERROOT", (s->dir_ / "etc").c_str(), 1);
  ::setenv("HOME", s->dir_.c_str(), 1);
  ::unsetenv("LPDEST");
  ::unsetenv("PRINTER");
  // libcups keeps this setting per thread; other threads and child processes rely on the variables
  // set above.
  cupsSetServer(s->socket_.c_str());
  return s;
}

// Waiting for the server to end keeps it from writing into the folder during removal. The
// error_code overload keeps a failed removal from throwing out of the destructor.
TestCupsd::~TestCupsd() {
  stop_.request_stop();
  if (done_.valid()) done_.wait();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

Result<void> TestCupsd::AddQueue(const std::string& name, bool makeDefault) {
  if (!fs::exists(kGenericPdf)) return Fail(Error(std::string(kGenericPdf) + " is missing (package cups-filters)"));
  if (auto r = admin({kLpadmin, "-h", socket_, "-p", name, "-E", "-v", "file://" + Output(name).string(), "-P",
                      kGenericPdf, "-o", "PageSize=A4"});
      !r) {
    return r;
  }
  // A separate call, since the queue has to exist before it can become the default.
  if (makeDefault) return admin({kLpadmin, "-h", socket_, "-d", name});
  return {};
}

fs::path TestCupsd::Output(const std::string& queue) const { return dir_ / "out" / (queue + ".pdf"); }

// A completed connect is enough: it shows that the server is listening, and no request is sent.
bool TestCupsd::reachable() const {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::vector<EndedJob> WaitForJobs(const std::string& queue) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (true) {
    cups_job_t* jobs = nullptr;
    // The 0 asks for all users' jobs, and CUPS_WHICHJOBS_ALL includes ended ones, which would
    // otherwise drop out of the list as they finish.
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<std::pair<int, EndedJob>> byID;
    // Titles are copied into strings here because cupsFreeJobs releases the originals.
    for (int i = 0; i < n; ++i) byID.push_back({jobs[i].id, {jobs[i].title, jobs[i].state}});
    cupsFreeJobs(n, jobs);
    // Job numbers rise as jobs are made, so sorting by them gives the order of creation.
    std::sort(byID.begin(), byID.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<EndedJob> out;
    bool ended = true;
    for (auto& [id, j] : byID) {
      // The IPP states are ordered: cancelled, aborted and completed come last, while a stopped
      // job still counts as unfinished.
      ended = ended && j.State >= IPP_JSTATE_CANCELED;
      out.push_back(std::move(j));
    }
    // With no jobs listed, ended stays true and the empty list returns at once, so submit the job
    // before calling.
    if (ended || std::chrono::steady_clock::now() > until) return out;
    std::this_thread::sleep_for(100ms);
  }
}

// Waits for all of the queue's jobs, not just the newest. Without any it returns an empty title
// and the pending state.
EndedJob WaitForLastJob(const std::string& queue) {
  std::vector<EndedJob> all = WaitForJobs(queue);
  return all.empty() ? EndedJob{} : all.back();
}

}  // namespace blv::testsupport
