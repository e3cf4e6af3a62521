// The steps of turning a 4000 × 3000 photo into a page image: decoding the JPEG, scaling it to
// 2400 × 1800 with Catmull-Rom (and to a 1200 × 900 thumbnail) and encoding the PNG.
#include <benchmark/benchmark.h>

#include "imaging/imaging.h"
#include "imaging/test_images.h"

namespace blv::imaging {
namespace {

const std::string& Photo() {
  static const std::string jpeg = testimg::JPEG(testimg::Make(4000, 3000), 85, false);
  return jpeg;
}

void BM_DecodeJPEG(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decode(Photo()));
}
BENCHMARK(BM_DecodeJPEG)->Unit(benchmark::kMillisecond);

void BM_ScaleCatmullRom(benchmark::State& state) {
  const Image img = *Decode(Photo());
  const int w = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Scale(img, w, w * 3 / 4, Filter::CatmullRom));
}
BENCHMARK(BM_ScaleCatmullRom)->Arg(2400)->Arg(1200)->Unit(benchmark::kMillisecond);

void BM_ScaleNearest(benchmark::State& state) {
  const Image img = *Decode(Photo());
  for (auto _ : state) benchmark::DoNotOptimize(Scale(img, 2400, 1800, Filter::Nearest));
}
BENCHMARK(BM_ScaleNearest)->Unit(benchmark::kMillisecond);

void BM_EncodePNG(benchmark::State& state) {
  const Image img = Scale(*Decode(Photo()), 2400, 1800, Filter::CatmullRom);
  for (auto _ : state) benchmark::DoNotOptimize(EncodePNG(img));
}
BENCHMARK(BM_EncodePNG)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace blv::imaging

BENCHMARK_MAIN();
