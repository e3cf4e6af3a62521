// Measured command: a batch over the shared corpus (recursive, default settings, no printing) in
// one process, twice without and once with the collected PDF, and side by side the same files one
// process each (start-up, settings, register and core every time).
//
//   batch_benchmark [--batch-only] [--ahead N] [corpus folder]
//
// --batch-only leaves out the processes per document (for a profile of the batch alone);
// --ahead N reads N files ahead (0: each in its turn; default: as the program does).
// The data folder and the PDF base folder are temporary.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core.h"
#include "platform/process.h"
#include "register/register.h"
#include "settings/store.h"

using namespace blv;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

double seconds(clk::duration d) { return std::chrono::duration<double>(d).count(); }

long peakKB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// CPU seconds (user and system) of this process, or of its ended children.
double cpu(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The program's start for one run: settings and register of the data folder, a core.
std::shared_ptr<app::Core> start() {
  auto store = settings::Store::Open(settings::DefaultPath()).first;
  auto core = app::New(store);
  if (auto reg = register_::Open(register_::DefaultPath())) core->Register = std::move(*reg);
  return core;
}

// One document in a process of its own: read, checked, recorded and saved as PDF.
int one(const std::string& path) {
  auto core = start();
  auto [e, item] = core->batchEntry({}, path, true);
  if (core->Register) (void)core->Register->Close();
  return item.Error.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return one(argv[2]);
  const bool batchOnly = argc > 1 && std::string(argv[1]) == "--batch-only";
  if (batchOnly) --argc, ++argv;
  std::size_t ahead = app::DefaultBatchAhead();
  if (argc > 2 && std::string(argv[1]) == "--ahead") {
    ahead = std::strtoul(argv[2], nullptr, 10);
    argc -= 2, argv += 2;
  }
  const std::string corpus = argc > 1 ? argv[1] : BLV_CORPUS_DEFAULT;
  if (!fs::is_directory(corpus)) {
    std::fprintf(stderr, "no corpus at %s\n", corpus.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/blv-batch-bench-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  ::setenv("BLV_DATA", (tmp + "/daten").c_str(), 1);
  {
    auto store = settings::Store::Open(settings::DefaultPath()).first;
    (void)store->Update([&](settings::Settings& s) { s.PDFBaseDir = tmp + "/ablage"; });
  }

  auto core = start();
  core->BatchAhead = ahead;
  std::printf("reading %zu files ahead\n", ahead);
  // Two passes without, then one with the collected PDF: the peak after the second pass shows
  // whether anything of a document outlives its item.
  for (int pass = 1; pass <= 3; ++pass) {
    const bool combined = pass == 3;
    clk::time_point collectStart{};
    long peakBeforeCollect = 0;
    double cpuBeforeCollect = 0;
    const double c0 = cpu(RUSAGE_SELF);
    const auto t0 = clk::now();
    app::BatchProgress p = core->Batch({}, {{corpus}, true, combined, false, false}, [&](const app::BatchProgress& q) {
      if (q.Current == "Sammel-PDF") {
        collectStart = clk::now();
        peakBeforeCollect = peakKB();
        cpuBeforeCollect = cpu(RUSAGE_SELF);
      }
    });
    const auto t1 = clk::now();
    const double c1 = cpu(RUSAGE_SELF);
    if (!combined) {
      cpuBeforeCollect = c1;
      peakBeforeCollect = peakKB();
    }
    std::printf("pass %d CPU: items %.2f s (%.1f documents per CPU second), collected PDF %.2f s; "
                "peak memory before collecting %ld kB\n",
                pass, cpuBeforeCollect - c0, p.OK / (cpuBeforeCollect - c0), c1 - cpuBeforeCollect, peakBeforeCollect);
    const double items = seconds((collectStart == clk::time_point{} ? t1 : collectStart) - t0);
    std::printf("pass %d: %lld files (%lld ok, %lld skipped, %lld failed) in %.2f s: %.1f documents/s; "
                "collected PDF %.2f s; whole batch %.2f s; peak memory %ld kB%s%s\n",
                pass, static_cast<long long>(p.Total), static_cast<long long>(p.OK),
                static_cast<long long>(p.Skipped), static_cast<long long>(p.Failed), items, p.OK / items,
                collectStart == clk::time_point{} ? 0.0 : seconds(t1 - collectStart), seconds(t1 - t0), peakKB(),
                p.Error.empty() ? "" : "; error: ", p.Error.c_str());
  }
  if (core->Register) (void)core->Register->Close();
  std::error_code ec;
  if (batchOnly) {
    fs::remove_all(tmp, ec);
    return 0;
  }

  // The same documents, one process each.
  auto files = app::CollectBatchFiles({corpus}, true);
  if (!files) return 1;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  int ok = 0;
  const auto t0 = clk::now();
  for (const std::string& f : *files) {
    auto r = platform::Run({self, "--one", f}, "", {std::chrono::minutes(2), 0, 1 << 20});
    if (r && r->Ok()) ++ok;
  }
  const double all = seconds(clk::now() - t0);
  const double childCPU = cpu(RUSAGE_CHILDREN);
  std::printf("one process per document: %zu files (%d ok) in %.2f s: %.1f documents/s; CPU %.2f s "
              "(%.1f documents per CPU second)\n",
              files->size(), ok, all, ok / all, childCPU, ok / childCPU);
  fs::remove_all(tmp, ec);
  return 0;
}
