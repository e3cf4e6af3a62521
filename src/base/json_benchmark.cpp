// Reading JSON objects with many keys: the library's own reader of order-keeping objects searches
// the keys read so far for every new key; ParseJSON keeps a hash index while it reads.
//   build-bench/src/base/json_benchmark --benchmark_filter=ManyKeys
#include <benchmark/benchmark.h>

#include "base/json_decode.h"
#include "testsupport/hostile_json.h"

namespace {

void BM_LibraryReadsManyKeys(benchmark::State& state) {
  const std::string text = blv::testsupport::ManyKeysJSON(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto j = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LibraryReadsManyKeys)->RangeMultiplier(2)->Range(5'000, 40'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ParseJSONReadsManyKeys(benchmark::State& state) {
  const std::string text = blv::testsupport::ManyKeysJSON(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto j = blv::ParseJSON(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseJSONReadsManyKeys)->RangeMultiplier(2)->Range(5'000, 320'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
