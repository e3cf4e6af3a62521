// Speed and memory of reading generated CII invoices of 1,000, 10,000 and 50,000 lines (with
// sub-lines, allowances and notes): the whole read through Bytes, and the reader's own time on an
// element tree that is already built. Peak memory is counted by the counting allocation functions.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "model/model.h"
#include "parse/cii.h"
#include "parse/parse.h"
#include "testsupport/alloc_counter.h"
#include "testsupport/invoice_gen.h"
#include "xmlx/xmlx.h"

namespace {

using blv::testsupport::GenerateCII;
using blv::testsupport::GenOptions;

const std::string& invoice(int64_t lines) {
  static std::map<int64_t, std::string> cache;
  auto it = cache.find(lines);
  if (it == cache.end()) {
    auto xml = GenerateCII(GenOptions{lines, true, true, true});
    if (!xml) std::abort();
    it = cache.emplace(lines, std::move(*xml)).first;
  }
  return it->second;
}

void BM_ReadCII(benchmark::State& state) {
  const std::string& xml = invoice(state.range(0));
  std::size_t peak = 0;
  for (auto _ : state) {
    blv::testsupport::ResetPeak();
    {
      auto doc = blv::parse::Bytes("rechnung.xml", xml);
      if (!doc || !doc->Findings.empty()) state.SkipWithError("invoice not read cleanly");
      benchmark::DoNotOptimize(doc);
    }
    peak = std::max(peak, blv::testsupport::PeakBytesSinceReset());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["input_MB"] = static_cast<double>(xml.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ReadCII)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The CII reader alone (header, lines, tree, links) on a tree built outside the timing.
void BM_CIIReaderOnBuiltTree(benchmark::State& state) {
  const std::string& xml = invoice(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = blv::xmlx::Parse(xml);
    if (!tree) state.SkipWithError("no tree");
    blv::model::Document doc;
    state.ResumeTiming();
    blv::parse::internal::parseCII(tree->Root, doc);
    benchmark::DoNotOptimize(doc);
    state.PauseTiming();
    {
      blv::model::Document drop = std::move(doc);
      auto dropTree = std::move(tree);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CIIReaderOnBuiltTree)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
