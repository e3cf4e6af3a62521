// Speed of the core with the register on a real file: opening a generated invoice of 1 and 1,000
// lines (read, checks, fingerprint, recording, Info), the document page of the 1,000-line one,
// listing 20 open documents, and the part of a listing done under the core lock (one snapshot per
// document).
//
//   app_benchmark                      all benchmarks
//   BLV_BENCH_DIR=/path app_benchmark  put the files and the register there (default: temp folder)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/core.h"
#include "testsupport/invoice_gen.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

fs::path BenchDir() {
  const char* env = std::getenv("BLV_BENCH_DIR");
  std::string tmpl = ((env && *env) ? fs::path(env) : fs::temp_directory_path()) / "blv-app-bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// A core with a register in a fresh folder and a generated invoice of `lines` lines written there.
struct Bench {
  explicit Bench(int64_t lines) : dir(BenchDir()) {
    core = New(settings::Store::Open("").first);
    auto r = register_::Open((dir / "rechnungsbuch.db").string());
    if (!r) std::abort();
    core->Register = std::move(*r);
    testsupport::GenOptions o;
    o.Lines = lines;
    auto xml = testsupport::GenerateCII(o);
    if (!xml) std::abort();
    path = (dir / "rechnung.xml").string();
    std::ofstream(path, std::ios::binary) << *xml;
  }
  ~Bench() {
    (void)core->Register->Close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::shared_ptr<Core> core;
  std::string path;
};

void BM_Open(benchmark::State& state) {
  Bench b(state.range(0));
  for (auto _ : state) {
    auto info = b.core->Open(b.path);
    if (!info || !info->Register) state.SkipWithError("not opened and recorded");
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_Open)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_HTML(benchmark::State& state) {
  Bench b(state.range(0));
  auto info = b.core->Open(b.path);
  if (!info) std::abort();
  for (auto _ : state) {
    auto page = b.core->HTML(info->ID);
    if (!page) state.SkipWithError("no page");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_HTML)->Arg(1000)->Unit(benchmark::kMillisecond);

// Twenty open documents: the typical invoice of GenerateCII with 5 lines, opened from bytes.
struct Twenty : Bench {
  Twenty() : Bench(5) {
    std::ifstream in(path, std::ios::binary);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < 20; ++i) {
      auto info = core->OpenBytes("rechnung-" + std::to_string(i) + ".xml", xml + "<!--" + std::to_string(i) + "-->");
      if (!info) std::abort();
      ids.push_back(info->ID);
    }
  }
  std::vector<std::string> ids;
};

void BM_List20(benchmark::State& state) {
  Twenty t;
  for (auto _ : state) {
    auto list = t.core->List();
    if (list.size() != 20) state.SkipWithError("not 20");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_List20)->Unit(benchmark::kMillisecond);

// What List does under the core lock: a snapshot of each of the 20 entries (here one lock per
// entry, so an upper bound).
void BM_List20Snapshots(benchmark::State& state) {
  Twenty t;
  for (auto _ : state) {
    for (const std::string& id : t.ids) {
      auto e = t.core->get(id);
      benchmark::DoNotOptimize(e);
    }
  }
}
BENCHMARK(BM_List20Snapshots)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace blv::app

BENCHMARK_MAIN();
