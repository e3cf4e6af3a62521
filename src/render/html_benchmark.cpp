// Time to make the document page of generated CII invoices of 1,000 and 10,000 lines (with
// sub-lines, allowances and notes), read once outside the timing: the whole HTML call (view,
// font rules and template) and the template alone on a view made beforehand.
#include <benchmark/benchmark.h>

#include "render/html.h"
#include "render/view.h"
#include "testsupport/invoice_gen.h"

namespace {

blv::render::Options shown() {
  blv::render::Options opt;
  opt.Lang = "de";
  opt.Now = blv::render::LocalNow();
  opt.GiroCode = true;
  opt.Carry = true;
  return opt;
}

void BM_HTML(benchmark::State& state) {
  const blv::model::Document& doc = blv::testsupport::GeneratedInvoice(state.range(0));
  const blv::render::Options opt = shown();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto page = blv::render::HTML(doc, opt);
    if (!page) state.SkipWithError("no page");
    bytes = page->size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HTML)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

void BM_PageOfView(benchmark::State& state) {
  const blv::render::view v = blv::render::newView(blv::testsupport::GeneratedInvoice(state.range(0)), shown());
  for (auto _ : state) {
    auto page = blv::render::internal::Page(v);
    if (!page) state.SkipWithError("no page");
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PageOfView)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
