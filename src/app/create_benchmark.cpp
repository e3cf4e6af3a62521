// Speed of the invoice creation on a real register: the preview of a 10- and a 1,000-line form
// (pool lookup, checks, XML, reading back, keeping), the PDF/A-3 invoice of the 10-line one with a
// PNG appended, and loading a book row with a 4 MiB attachment back into the form 50 times (the
// heap growth shows that a returning attachment adds an id, not a copy).
//
//   create_benchmark                      all benchmarks
//   BLV_BENCH_DIR=/path create_benchmark  put the files and the register there (default: temp folder)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/core.h"
#include "imaging/test_images.h"
#include "testsupport/alloc_counter.h"
#include "testsupport/forms.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

fs::path BenchDir() {
  const char* env = std::getenv("BLV_BENCH_DIR");
  std::string tmpl = ((env && *env) ? fs::path(env) : fs::temp_directory_path()) / "blv-create-bench-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// The creation files go to a folder of this run (the data folder is resolved once per process).
const fs::path& DataDir() {
  static const fs::path dir = [] {
    fs::path d = BenchDir();
    ::setenv("BLV_DATA", d.c_str(), 1);
    return d;
  }();
  return dir;
}

struct Bench {
  Bench() : dir(BenchDir()) {
    (void)DataDir();
    core = New(settings::Store::Open("").first);
    auto r = register_::Open((dir / "rechnungsbuch.db").string());
    if (!r) std::abort();
    core->Register = std::move(*r);
  }
  ~Bench() {
    (void)core->Register->Close();
    fs::remove_all(dir);
  }
  xrgen::Invoice form(int lines) {
    xrgen::Invoice f = testsupport::ValidForm();
    f.Lines.clear();
    for (int i = 0; i < lines; ++i) {
      f.Lines.push_back({"Position " + std::to_string(i + 1), "", "", "2,5", "HUR", "120,00", i % 2 ? "7" : "19"});
    }
    return f;
  }
  fs::path dir;
  std::shared_ptr<Core> core;
};

void BM_CreatePreview(benchmark::State& state) {
  Bench b;
  const xrgen::Invoice f = b.form(int(state.range(0)));
  std::string id;
  for (auto _ : state) {
    auto r = b.core->CreatePreview(f, id, b.dir.string());
    if (!r || !r->Info) {
      state.SkipWithError("no preview");
      break;
    }
    id = r->Info->ID;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CreatePreview)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_RenderCreatedPDF(benchmark::State& state) {
  Bench b;
  (void)b.core->Settings->Update([](settings::Settings& s) { s.PDFAppendAttach = true; });
  xrgen::Invoice f = b.form(10);
  auto png = b.core->AddCreateAttachmentData("bild.png", imaging::testimg::PNG(imaging::testimg::Make(400, 300), false, false));
  if (!png) std::abort();
  f.Attachments = {*png};
  auto r = b.core->CreatePreview(f, "", b.dir.string());
  if (!r || !r->Info) std::abort();
  auto e = b.core->get(r->Info->ID);
  for (auto _ : state) {
    auto pdf = b.core->renderCreatedPDF({}, *e);
    if (!pdf) {
      state.SkipWithError(pdf.error().Message().c_str());
      break;
    }
    benchmark::DoNotOptimize(pdf);
  }
}
BENCHMARK(BM_RenderCreatedPDF)->Unit(benchmark::kMillisecond);

void BM_LoadOutgoing50(benchmark::State& state) {
  Bench b;
  xrgen::Invoice f = b.form(10);
  std::string data(4 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
  auto att = b.core->AddCreateAttachmentData("anlage.csv", data);
  if (!att) std::abort();
  f.Attachments = {*att};
  auto saved = b.core->SaveCreated({}, f, "", b.dir.string());
  if (!saved || saved->BookID == 0) std::abort();
  double growth = 0;
  for (auto _ : state) {
    const std::size_t before = testsupport::LiveBytes();
    for (int i = 0; i < 50; ++i) {
      auto inv = b.core->LoadOutgoing({}, saved->BookID, false);
      if (!inv) std::abort();
    }
    growth = double(testsupport::LiveBytes() - before);
  }
  state.counters["heap_growth_MiB"] = growth / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadOutgoing50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace blv::app

BENCHMARK_MAIN();
