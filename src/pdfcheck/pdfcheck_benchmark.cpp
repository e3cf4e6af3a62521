// Reading the corpus's ZUGFeRD/Factur-X PDFs with the PDF-copy check, and the share of the page
// text extraction in it: through the worker process, and in this process without isolation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "check/check.h"
#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "pdftext/internal.h"
#include "pdftext/pdftext.h"
#include "testsupport/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace blv;

struct PDF {
  std::string name, data;
};

const std::vector<PDF>& corpus() {
  static const std::vector<PDF> all = [] {
    std::vector<PDF> out;
    fs::path dir = testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung" / "FX";
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".pdf") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out.push_back({e.path().filename().string(), s.str()});
    }
    std::sort(out.begin(), out.end(), [](const PDF& a, const PDF& b) { return a.name < b.name; });
    return out;
  }();
  return all;
}

// Runs body once per corpus PDF per iteration; the rate is PDFs per second.
template <typename F>
void eachPDF(benchmark::State& state, F body) {
  const auto& pdfs = corpus();
  if (pdfs.empty()) {
    state.SkipWithError("corpus folder zugferd-corpus/XML-Rechnung/FX is missing (set BLV_CORPUS)");
    return;
  }
  i18n::SetUI("de");
  for (auto _ : state) {
    for (const PDF& p : pdfs) body(p);
  }
  // Time per PDF: the time shown divided by the corpus size, or the inverse of items_per_second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pdfs.size()));
}

void BM_ReadCheckAndPDFCheck(benchmark::State& state) {
  eachPDF(state, [](const PDF& p) {
    auto doc = parse::Bytes(p.name, p.data);
    if (!doc) return;
    check::Run(*doc);
    pdfcheck::Run(*doc);
    benchmark::DoNotOptimize(doc->PDFCheck);
  });
}
BENCHMARK(BM_ReadCheckAndPDFCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndCheckOnly(benchmark::State& state) {
  eachPDF(state, [](const PDF& p) {
    auto doc = parse::Bytes(p.name, p.data);
    if (!doc) return;
    check::Run(*doc);
    benchmark::DoNotOptimize(doc->Findings);
  });
}
BENCHMARK(BM_ReadAndCheckOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractThroughWorker(benchmark::State& state) {
  eachPDF(state, [](const PDF& p) { benchmark::DoNotOptimize(pdftext::Extract(p.data)); });
}
BENCHMARK(BM_ExtractThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractInThisProcess(benchmark::State& state) {
  eachPDF(state, [](const PDF& p) {
    benchmark::DoNotOptimize(
        pdftext::internal::ReadPages(p.data, pdftext::internal::kMaxPages, pdftext::internal::kTextMax,
                                      pdftext::internal::kContentMax, pdftext::internal::kWorkMax));
  });
}
BENCHMARK(BM_ExtractInThisProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// belvaro check of a generated 30-page PDF with the invoice embedded, without (argument 0) and with
// (1) a PDF/A output intent: poppler would build colour management per page for the latter.
void BM_CheckThirtyPages(benchmark::State& state) {
  std::ifstream in(std::string(BLV_TESTDATA_DIR) + "/cii/rich_invoice.xml", std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  const std::vector<fixture::EmbeddedFile> files = {{"", "factur-x.xml", "", xml.str()}};
  const fixture::Pages pages = fixture::InvoicePages(30);
  const std::string pdf = state.range(0) ? fixture::PDFWithOutputIntent(pages, files) : fixture::PDF(pages, files);
  state.SetLabel(state.range(0) ? "with output intent" : "without output intent");
  i18n::SetUI("de");
  for (auto _ : state) {
    auto doc = parse::Bytes("rechnung.pdf", pdf);
    if (!doc) {
      state.SkipWithError(doc.error().Message().c_str());
      return;
    }
    check::Run(*doc);
    pdfcheck::Run(*doc);
    if (!doc->PDFCheck || !doc->PDFCheck->Checked) {
      state.SkipWithError("the PDF copy was not compared");
      return;
    }
  }
}
BENCHMARK(BM_CheckThirtyPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
