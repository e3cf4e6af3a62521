// The PDF of a typical one-page invoice with one PNG attachment: the built-in writer alone (also of
// the invoice as it is, whose one attachment is a CSV file), the image page alone, the merge and
// embedding, the whole save, and an automatic save into a crowded folder.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/pdf_merge.h"
#include "app/test_support.h"
#include "base/base64.h"
#include "imaging/test_images.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"

namespace blv::app {
namespace {

namespace fs = std::filesystem;

struct Setup {
  testing::TempDir dir;
  std::shared_ptr<settings::Store> store = settings::Store::Open("").first;
  std::shared_ptr<Core> core = New(store);
  std::string id;
  entry e;

  Setup() {
    core->Now = testsupport::FixedNow;
    const std::string png = imaging::testimg::PNG(imaging::testimg::Make(800, 600), false, false);
    std::string xml = testing::Derive(
        testing::RichInvoice(),
        {{"mimeCode=\"text/csv\" filename=\"stunden.csv\">UG9zO1N0dW5kZW4K\nMTs0CjI7Myw1Cg==",
          "mimeCode=\"image/png\" filename=\"foto.png\">" + EncodeBase64(png)}});
    const std::string path = dir / "rechnung.xml";
    testing::WriteText(path, xml);
    id = core->Open(path).value().ID;
    e = core->get(id).value();
  }
};

Setup& S() {
  static Setup s;
  return s;
}

// The invoice without the picture.
struct PlainSetup {
  testing::TempDir dir;
  std::shared_ptr<Core> core = New(settings::Store::Open("").first);
  entry e;

  PlainSetup() {
    core->Now = testsupport::FixedNow;
    const std::string path = dir / "rechnung.xml";
    testing::WriteText(path, testing::RichInvoice());
    e = core->get(core->Open(path).value().ID).value();
  }
};

void BM_BuiltinPDFAlone(benchmark::State& state) {
  const render::Options opt = S().core->optionsFor(S().e);
  for (auto _ : state) benchmark::DoNotOptimize(pdfexport::PDF(*S().e.doc, opt));
}
BENCHMARK(BM_BuiltinPDFAlone)->Unit(benchmark::kMillisecond);

void BM_BuiltinPDFWithoutPicture(benchmark::State& state) {
  static PlainSetup plain;
  const render::Options opt = plain.core->optionsFor(plain.e);
  for (auto _ : state) benchmark::DoNotOptimize(pdfexport::PDF(*plain.e.doc, opt));
}
BENCHMARK(BM_BuiltinPDFWithoutPicture)->Unit(benchmark::kMillisecond);

void BM_ImagePageAlone(benchmark::State& state) {
  const render::Options opt = S().core->optionsFor(S().e);
  for (auto _ : state) benchmark::DoNotOptimize(pdfexport::ImagePage(*S().e.doc, "A1", opt));
}
BENCHMARK(BM_ImagePageAlone)->Unit(benchmark::kMillisecond);

void BM_MergeAndEmbed(benchmark::State& state) {
  const render::Options opt = S().core->optionsFor(S().e);
  const std::string pdf = pdfexport::PDF(*S().e.doc, opt).value();
  const std::string page = pdfexport::ImagePage(*S().e.doc, "A1", opt).value().value();
  const std::string orig = testing::ReadText(S().dir / "rechnung.xml");
  for (auto _ : state) {
    auto merged = mergePDFs({}, {pdf, page});
    benchmark::DoNotOptimize(embedFiles({}, *merged, {{"rechnung.xml", "Original", orig}}, testsupport::FixedNow()));
  }
}
BENCHMARK(BM_MergeAndEmbed)->Unit(benchmark::kMillisecond);

void BM_WholePipelineWithAtomicWrite(benchmark::State& state) {
  const std::string target = S().dir / "ziel.pdf";
  for (auto _ : state) benchmark::DoNotOptimize(S().core->writePDF({}, S().e, target));
}
BENCHMARK(BM_WholePipelineWithAtomicWrite)->Unit(benchmark::kMillisecond);

// An automatic save into a folder that holds "X.pdf" … "X (299).pdf" against one into an empty
// folder; the file made is removed again each time.
void BM_ExportAuto(benchmark::State& state) {
  const bool crowded = state.range(0) != 0;
  const std::string folder = S().dir / (crowded ? "voll" : "leer");
  fs::create_directories(folder);
  if (crowded) {
    testing::WriteText(folder + "/X.pdf", "x");
    for (int i = 2; i < 300; ++i) testing::WriteText(folder + "/X (" + std::to_string(i) + ").pdf", "x");
  }
  (void)S().store->Update([&](settings::Settings& s) {
    s.PDFBaseDir = folder;
    s.PDFFileName = "X";
  });
  for (auto _ : state) {
    auto p = S().core->exportAuto({}, S().e);
    state.PauseTiming();
    if (p) fs::remove(*p);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportAuto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace blv::app

BENCHMARK_MAIN();
