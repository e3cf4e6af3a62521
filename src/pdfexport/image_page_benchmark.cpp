// Time of the page of an image attachment for a 4000 × 3000 photo as JPEG: decoding, reducing to
// 2400 × 1800 and writing the one-page PDF; and of the 1200-pixel thumbnail's pixels alone.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "imaging/test_images.h"
#include "pdfexport/blocks.h"
#include "pdfexport/image_page.h"
#include "testsupport/doc_builder.h"

namespace {

// A smooth picture with some grain, compressed like a camera's photo.
const std::string& Photo() {
  static const std::string jpeg = [] {
    blv::imaging::Image img = blv::imaging::Blank(4000, 3000);
    uint32_t grain = 1;
    for (int y = 0; y < img.H; ++y) {
      for (int x = 0; x < img.W; ++x) {
        grain = grain * 1664525 + 1013904223;
        uint8_t* p = img.At(x, y);
        const int g = static_cast<int>(grain >> 28) - 8;
        p[0] = static_cast<uint8_t>(std::clamp(x * 255 / 4000 + g, 0, 255));
        p[1] = static_cast<uint8_t>(std::clamp(y * 255 / 3000 + g, 0, 255));
        p[2] = static_cast<uint8_t>(std::clamp(128 + (x - y) / 40 + g, 0, 255));
        p[3] = 255;
      }
    }
    return blv::imaging::testimg::JPEG(img, 85, false);
  }();
  return jpeg;
}

void BM_ImagePage(benchmark::State& state) {
  blv::testsupport::DocBuilder b;
  b.Number("RE-1").Issued("2026-11-08");
  b.Seller(blv::testsupport::Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  blv::model::Attachment a;
  a.Filename = "foto.jpg";
  a.MimeType = "image/jpeg";
  a.Data = Photo();
  b.Attachment(a);
  const blv::model::Document doc = b.Build();
  blv::render::Options opt;
  opt.Lang = "de";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = blv::pdfexport::ImagePage(doc, "A1", opt);
    if (!pdf || !*pdf) std::abort();
    bytes = (*pdf)->size();
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_ImagePage)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(blv::pdfexport::fitImage(Photo(), 1200));
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
