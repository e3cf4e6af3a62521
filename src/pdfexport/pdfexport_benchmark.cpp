// Time to lay out and write the built-in PDF (and the print job alone) of generated CII invoices:
// a typical one-page invoice of 5 lines and invoices of 1,000 and 10,000 lines (with sub-lines,
// allowances and notes), read once outside the timing.
#include <benchmark/benchmark.h>

#include "pdfexport/pdfexport.h"
#include "testsupport/invoice_gen.h"

namespace {

blv::render::Options options() {
  blv::render::Options opt;
  opt.Lang = "de";
  opt.Now = blv::render::LocalNow();
  opt.Carry = true;
  opt.GiroCode = true;
  return opt;
}

void BM_PDF(benchmark::State& state) {
  const blv::model::Document& doc = blv::testsupport::GeneratedInvoice(state.range(0), state.range(0) > 10);
  const blv::render::Options opt = options();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = blv::pdfexport::PDF(doc, opt);
    if (!pdf) state.SkipWithError(pdf.error().Message().c_str());
    bytes = pdf ? pdf->size() : 0;
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PDF)->Arg(5)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

void BM_Pages(benchmark::State& state) {
  const blv::model::Document& doc = blv::testsupport::GeneratedInvoice(state.range(0), state.range(0) > 10);
  const blv::render::Options opt = options();
  std::size_t pages = 0;
  for (auto _ : state) {
    auto job = blv::pdfexport::Pages(doc, opt);
    if (!job) state.SkipWithError(job.error().Message().c_str());
    pages = job ? job->Pages.size() : 0;
    benchmark::DoNotOptimize(job);
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Pages)->Arg(5)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
