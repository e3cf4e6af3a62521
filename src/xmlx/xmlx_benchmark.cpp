// Speed and memory of Parse: a generated document just under the size and element limits and a
// generated invoice of about 50 KB. Reports MB/s and the peak of heap bytes that Parse holds,
// counted by the allocation counter of the test support.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "testsupport/alloc_counter.h"
#include "xmlx/xmlx.h"

namespace {

constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"\n"
    "  xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\"\n"
    "  xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n";

// One invoice line: 8 elements, indented, with attributes, an entity and a non-ASCII character.
void line(std::string& s, int n) {
  s += fmt::format(
      "  <cac:InvoiceLine>\n"
      "    <cbc:ID>{0}</cbc:ID>\n"
      "    <cbc:InvoicedQuantity unitCode=\"C62\">{1}</cbc:InvoicedQuantity>\n"
      "    <cbc:LineExtensionAmount currencyID=\"EUR\">{2}.50</cbc:LineExtensionAmount>\n"
      "    <cac:Item>\n"
      "      <cbc:Name>Schraube M{3} &amp; Mutter, verzinkt – Größe {3}</cbc:Name>\n"
      "      <cac:ClassifiedTaxCategory><cbc:ID>S</cbc:ID></cac:ClassifiedTaxCategory>\n"
      "    </cac:Item>\n"
      "  </cac:InvoiceLine>\n",
      n, n % 17 + 1, n * 3 % 1000, n % 24);
}

// One compact line of 8 elements in about 265 bytes, so that a document of just under 2,000,000
// elements is just under 64 MiB.
void denseLine(std::string& s, int n) {
  s += fmt::format(
      "<cac:InvoiceLine>\n"
      " <cbc:ID>{0:05d}</cbc:ID>\n"
      " <cbc:InvoicedQuantity unitCode=\"C62\">{1}</cbc:InvoicedQuantity>\n"
      " <cac:Item><cbc:Name>M{2:02d} &amp; Größe</cbc:Name><cbc:Note>verzinkt, 100 Stück</cbc:Note></cac:Item>\n"
      " <cac:Tax><cbc:ID>S</cbc:ID></cac:Tax>\n"
      "</cac:InvoiceLine>\n",
      n % 100000, n % 9 + 1, n % 24);
}

// A document just under 64 MiB and just under 2,000,000 elements.
std::string large() {
  constexpr std::size_t kBytes = blv::xmlx::MaxBytes - 4096;
  constexpr int64_t kElements = blv::xmlx::MaxElements - 16;
  std::string s = kHead;
  s.reserve(blv::xmlx::MaxBytes);
  int64_t elements = 1;
  std::string one;
  for (int n = 1; elements + 8 <= kElements; ++n) {
    one.clear();
    denseLine(one, n);
    if (s.size() + one.size() + 16 > kBytes) break;
    s += one;
    elements += 8;
  }
  s += "  <cbc:Note>";
  while (s.size() + 32 < kBytes) s += "Lorem ipsum dolor sit amet. ";
  s += "</cbc:Note>\n</Invoice>\n";
  return s;
}

// A typical invoice of about 50 KB.
std::string invoice() {
  std::string s = kHead;
  s += "  "
       "<cbc:CustomizationID>urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0</"
       "cbc:CustomizationID>\n"
       "  <cbc:ID>RE-2024-0815</cbc:ID>\n  <cbc:IssueDate>2024-03-05</cbc:IssueDate>\n"
       "  <cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>Müller &amp; Söhne GmbH</cbc:Name>"
       "</cac:PartyName><cac:PostalAddress><cbc:StreetName>Hauptstraße 1</cbc:StreetName><cbc:CityName>Köln"
       "</cbc:CityName><cbc:PostalZone>50667</cbc:PostalZone><cac:Country><cbc:IdentificationCode>DE"
       "</cbc:IdentificationCode></cac:Country></cac:PostalAddress></cac:Party></cac:AccountingSupplierParty>\n";
  for (int n = 1; s.size() < 50'000 - 600; ++n) line(s, n);
  s += "  <cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"EUR\">1234.50</cbc:PayableAmount>"
       "</cac:LegalMonetaryTotal>\n</Invoice>\n";
  return s;
}

void run(benchmark::State& state, const std::string& doc) {
  std::size_t worst = 0;
  for (auto _ : state) {
    blv::testsupport::ResetPeak();
    {
      auto r = blv::xmlx::Parse(doc);
      if (!r || !r->Findings.empty()) state.SkipWithError("document not read cleanly");
      benchmark::DoNotOptimize(r);
    }
    worst = std::max(worst, blv::testsupport::PeakBytesSinceReset());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["input_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["peak_per_input"] = static_cast<double>(worst) / static_cast<double>(doc.size());
}

void BM_ParseLargeDocument(benchmark::State& state) {
  static const std::string doc = large();
  run(state, doc);
}
BENCHMARK(BM_ParseLargeDocument)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ParseTypicalInvoice(benchmark::State& state) {
  static const std::string doc = invoice();
  run(state, doc);
}
BENCHMARK(BM_ParseTypicalInvoice)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
