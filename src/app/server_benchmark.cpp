// Speed and heap of the document server: an attachment of 20 MB answered without copying its
// bytes (heap per request through the counting allocator), and the document page of a generated
// 1,000-line invoice.
//
//   server_benchmark
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/core.h"
#include "base/base64.h"
#include "testsupport/alloc_counter.h"
#include "testsupport/invoice_gen.h"

namespace blv::app {
namespace {

// 20 · 2^20 = 20,971,520 bytes before Base64, which makes about 28 million characters in the XML.
constexpr std::size_t kAttachmentBytes = 20u << 20;

std::string readFixture() {
  std::ifstream in(std::string(BLV_TESTDATA_DIR) + "/app/attachments.xml", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The attachment fixture with its PNG "foto.png" (A1) grown to 20 MB.
std::string bigAttachmentInvoice() {
  std::string xml = readFixture();
  const std::string open = "filename=\"foto.png\">";
  // Finds the text right behind the opening tag; the next "<" ends it, so only the Base64 content
  // is replaced. A changed fixture aborts the run instead of measuring the small picture.
  std::size_t from = xml.find(open);
  if (from == std::string::npos) std::abort();
  from += open.size();
  std::size_t to = xml.find('<', from);
  // The explicit length 8 covers the PNG signature. The random fill starts at index 8 to keep it,
  // and the fixed seed gives the same bytes in every run.
  std::string data("\x89PNG\r\n\x1a\n", 8);
  data.resize(kAttachmentBytes);
  std::mt19937 gen(17);
  for (std::size_t i = 8; i < data.size(); ++i) data[i] = static_cast<char>(gen());
  xml.replace(from, to - from, EncodeBase64(data));
  return xml;
}

// Built on the first call and then shared by both benchmarks, outside the timed loops. The order
// of the two opens fixes the ids d1 and d2 used in the targets. The core is never deleted, so no
// teardown runs at exit.
Core& bench() {
  static Core* core = [] {
    auto* c = new Core(settings::Store::Open("").first);
    if (!c->OpenBytes("gross.xml", bigAttachmentInvoice())) std::abort();  // d1
    testsupport::GenOptions o;
    o.Lines = 1000;
    auto xml = testsupport::GenerateCII(o);
    if (!xml || !c->OpenBytes("tausend.xml", *xml)) std::abort();  // d2
    return c;
  }();
  return *core;
}

void BM_AttachmentOf20MB(benchmark::State& state) {
  // No page files are needed, as only document routes are asked for.
  WebHandler serve = bench().Handler({});
  std::size_t peak = 0, body = 0;
  for (auto _ : state) {
    // The response of the previous round is already destroyed here, so the peak covers one
    // request. A copied body would lift it by about body_bytes.
    testsupport::ResetPeak();
    WebResponse r = serve({"GET", "/att/d1/A1"});
    peak = std::max(peak, testsupport::PeakBytesSinceReset());
    if (r.Status != 200) state.SkipWithError("no attachment");
    body = r.Body->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_bytes"] = static_cast<double>(body);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_AttachmentOf20MB)->Unit(benchmark::kMicrosecond);

void BM_DocumentPageOf1000Lines(benchmark::State& state) {
  WebHandler serve = bench().Handler({});
  std::size_t body = 0;
  for (auto _ : state) {
    WebResponse r = serve({"GET", "/doc/d2"});
    if (r.Status != 200) state.SkipWithError("no page");
    body = r.Body->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_bytes"] = static_cast<double>(body);
}
BENCHMARK(BM_DocumentPageOf1000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace blv::app

BENCHMARK_MAIN();
