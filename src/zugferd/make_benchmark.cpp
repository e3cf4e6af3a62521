// Time of Make on the built-in PDF of generated CII invoices: a one-page invoice of 5 lines and
// the 1,000-line invoice; the PDFs are written once outside the timing.
#include <benchmark/benchmark.h>

#include <map>

#include "pdfexport/pdfexport.h"
#include "testsupport/invoice_gen.h"
#include "zugferd/zugferd.h"

namespace {

// Times Make on a finished PDF and its CII for the two invoice sizes registered at the end.
// inputOf builds both inputs on the first request for a size and keeps them in a static map, so
// the timed loop holds just the Make call and its size bookkeeping. The last output's size and the
// page count of the source PDF are reported as counters.
struct input {
  std::string pdf, cii;
  int pages = 0;
};

const input& inputOf(int64_t lines) {
  static std::map<int64_t, input> made;
  auto it = made.find(lines);
  if (it != made.end()) return it->second;
  input in;
  // Sub-lines come in above 10 lines, so the 5-line invoice is flat and the 1,000-line one nested;
  // GeneratedInvoice below needs the same condition for PDF and XML to match.
  in.cii = *blv::testsupport::GenerateCII({.Lines = lines, .SubLines = lines > 10});
  blv::render::Options opt;
  opt.Lang = "de";
  opt.Now = blv::render::LocalNow();
  const blv::model::Document& doc = blv::testsupport::GeneratedInvoice(lines, lines > 10);
  in.pdf = *blv::pdfexport::PDF(doc, opt);
  in.pages = static_cast<int>(blv::pdfexport::Pages(doc, opt)->Pages.size());
  return made.emplace(lines, std::move(in)).first->second;
}

void BM_Make(benchmark::State& state) {
  const input& in = inputOf(state.range(0));
  blv::zugferd::MakeOptions opt;
  opt.Title = "Rechnung 1";
  opt.Author = "Muster GmbH";
  opt.Subject = "an Kunde AG";
  opt.Creator = "Belvaro";
  opt.Files.push_back({"stunden.csv", "text/csv", "Stundenzettel", std::string(20000, 'x')});
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = blv::zugferd::Make({}, in.pdf, in.cii, opt);
    if (!out) state.SkipWithError(out.error().Message().c_str());
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["pages"] = in.pages;
  state.counters["KiB"] = static_cast<double>(bytes) / 1024;
}
BENCHMARK(BM_Make)->Arg(5)->Arg(1000)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
