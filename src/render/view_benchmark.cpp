// Time to build the view of generated CII invoices of 1,000, 10,000 and 50,000 lines (with
// sub-lines, allowances and notes), read once outside the timing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "parse/parse.h"
#include "render/view.h"
#include "testsupport/invoice_gen.h"

namespace {

const blv::model::Document& invoice(int64_t lines) {
  static std::map<int64_t, blv::model::Document> cache;
  auto it = cache.find(lines);
  if (it == cache.end()) {
    auto xml = blv::testsupport::GenerateCII(blv::testsupport::GenOptions{lines, true, true, true});
    if (!xml) std::abort();
    auto doc = blv::parse::Bytes("rechnung.xml", *xml);
    if (!doc) std::abort();
    it = cache.emplace(lines, std::move(*doc)).first;
  }
  return it->second;
}

void BM_NewView(benchmark::State& state) {
  const blv::model::Document& doc = invoice(state.range(0));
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
