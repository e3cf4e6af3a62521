// Time and peak heap of rasterising page 1 of a typical invoice (5 lines, payment code, stamp) at
// the printer's 300 dpi and the stamp preview's 144 dpi; the job is recorded once outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "parse/parse.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/raster.h"
#include "testsupport/alloc_counter.h"
#include "testsupport/invoice_gen.h"

namespace {

const blv::render::Job& typicalJob() {
  static const blv::render::Job job = [] {
    auto xml = blv::testsupport::GenerateCII(blv::testsupport::GenOptions{5, false, true, true});
    if (!xml) std::abort();
    auto doc = blv::parse::Bytes("rechnung.xml", *xml);
    if (!doc) std::abort();
    blv::render::Options opt;
    opt.Lang = "de";
    opt.Now = blv::render::LocalNow();
    opt.GiroCode = true;
    auto job = blv::pdfexport::Pages(*doc, opt);
    if (!job) std::abort();
    return std::move(*job);
  }();
  return job;
}

void BM_RenderPage(benchmark::State& state) {
  const blv::render::Job& job = typicalJob();
  const double dpi = static_cast<double>(state.range(0));
  std::size_t peak = 0;
  for (auto _ : state) {
    blv::testsupport::ResetPeak();
    auto bm = blv::pdfexport::Render(job, 0, dpi);
    peak = std::max(peak, blv::testsupport::PeakBytesSinceReset());
    if (!bm) state.SkipWithError(bm.error().Message().c_str());
    benchmark::DoNotOptimize(bm);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["ops"] = static_cast<double>(job.Pages[0].size());
}
BENCHMARK(BM_RenderPage)->Arg(300)->Arg(144)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
