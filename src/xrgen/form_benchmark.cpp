// Time of the checks and the CII or UBL writer together for forms of 1,000 and 10,000 lines, and
// the peak of memory in use while writing the larger one.
#include <benchmark/benchmark.h>

#include "testsupport/alloc_counter.h"
#include "testsupport/forms.h"
#include "xrgen/invoice.h"

namespace {

blv::xrgen::Invoice form(int64_t lines) {
  blv::xrgen::Invoice inv = blv::testsupport::FullForm();
  inv.Lines.clear();
  for (int64_t i = 0; i < lines; ++i) {
    inv.Lines.push_back(blv::xrgen::Line{"Position " + std::to_string(i), i % 3 ? "" : "Beschreibung & mehr",
                                         "A-" + std::to_string(i), std::to_string(1 + i % 9) + ",5", "C62",
                                         std::to_string(i % 97) + ",125", i % 4 ? "19" : "7"});
  }
  return inv;
}

void validateAndWrite(benchmark::State& state, const char* syntax) {
  blv::xrgen::Invoice inv = form(state.range(0));
  inv.Syntax = syntax;
  std::size_t bytes = 0;
  // Reset after the form is built, so that a peak reached while building it is not reported as the
  // writer's.
  blv::testsupport::ResetPeak();
  for (auto _ : state) {
    auto problems = inv.Validate();
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(problems);
    std::string xml = inv.XML();
    bytes = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  state.counters["xml_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(blv::testsupport::PeakBytesSinceReset()) / 1e6;
  // Items are invoice lines, so the rates for 1,000 and 10,000 lines should be close if the work
  // grows linearly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_ValidateAndCII(benchmark::State& state) { validateAndWrite(state, "cii"); }
void BM_ValidateAndUBL(benchmark::State& state) { validateAndWrite(state, "ubl"); }
BENCHMARK(BM_ValidateAndUBL)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateAndCII)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

// The two halves alone, to see which one grows.
void BM_Validate(benchmark::State& state) {
  const blv::xrgen::Invoice inv = form(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(inv.Validate());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Validate)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

// Calls CII() directly, so neither the checks nor the choice of syntax is part of this time.
void BM_CII(benchmark::State& state) {
  const blv::xrgen::Invoice inv = form(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(inv.CII());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CII)->Arg(1000)->Arg(10000)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
