// Time to build the view of generated CII invoices of 1,000, 10,000 and 50,000 lines (with
// sub-lines, allowances and notes), read once outside the timing.
#include <benchmark/benchmark.h>

#include "render/view.h"
#include "testsupport/invoice_gen.h"

namespace {

void BM_NewView(benchmark::State& state) {
  const blv::model::Document& doc = blv::testsupport::GeneratedInvoice(state.range(0));
  static const char* const kLangs[] = {"de", "en"};
  blv::render::Options opt;
  opt.Lang = kLangs[state.range(1)];
  opt.Now = blv::render::LocalNow();
  opt.GiroCode = true;
  for (auto _ : state) {
    blv::render::view v = blv::render::newView(doc, opt);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NewView)
    ->ArgsProduct({{1000, 10000, 50000}, {0, 1}})
    ->ArgNames({"lines", "en"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
