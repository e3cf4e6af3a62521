// Speed of the anonymiser on generated UBL invoices of about 50 KB and 20 MB: parties with names,
// addresses, contacts and an account, and lines whose notes are replaced and item names kept; and
// on CII payment terms of 200 KB and 400 KB in groups of four after "IBAN DE00", beside the same
// text after "IBAN X", where no IBAN starts.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "anon/anon.h"

namespace {

// Builds one UBL invoice from a fixed head, two parties, one account and as many invoice lines as
// asked for. Both parties come from one template in which {0} becomes the role, so their names and
// endpoints differ while street, town and tax number repeat. The size grows with lines alone; with
// 0 the result is still a complete document.
std::string invoice(int lines) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\"\n"
      "  xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\"\n"
      "  xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n";
  for (const char* role : {"AccountingSupplierParty", "AccountingCustomerParty"}) {
    s += fmt::format(
        "  <cac:{0}><cac:Party>\n"
        "    <cbc:EndpointID schemeID=\"EM\">info@{0}.example</cbc:EndpointID>\n"
        "    <cac:PartyName><cbc:Name>{0} GmbH &amp; Co. KG</cbc:Name></cac:PartyName>\n"
        "    <cac:PostalAddress><cbc:StreetName>Hauptstraße 1</cbc:StreetName><cbc:CityName>Köln</cbc:CityName>"
        "<cbc:PostalZone>50667</cbc:PostalZone></cac:PostalAddress>\n"
        "    <cac:PartyTaxScheme><cbc:CompanyID>DE123456789</cbc:CompanyID></cac:PartyTaxScheme>\n"
        "    <cac:Contact><cbc:Telephone>+49 221 123456</cbc:Telephone></cac:Contact>\n"
        "  </cac:Party></cac:{0}>\n",
        role);
  }
  s += "  <cac:PaymentMeans><cac:PayeeFinancialAccount><cbc:ID>DE89 3704 0044 0532 0130 00</cbc:ID>"
       "</cac:PayeeFinancialAccount></cac:PaymentMeans>\n";
  for (int n = 1; n <= lines; ++n) {
    s += fmt::format(
        "  <cac:InvoiceLine>\n"
        "    <cbc:ID>{0}</cbc:ID>\n"
        "    <cbc:Note>Lieferung {1} an Lager {2}</cbc:Note>\n"
        "    <cbc:InvoicedQuantity unitCode=\"C62\">{2}</cbc:InvoicedQuantity>\n"
        "    <cbc:LineExtensionAmount currencyID=\"EUR\">{3}.50</cbc:LineExtensionAmount>\n"
        "    <cac:Item><cbc:Name>Schraube M{4} verzinkt</cbc:Name></cac:Item>\n"
        "  </cac:InvoiceLine>\n",
        n, n % 97, n % 17 + 1, n * 3 % 1000, n % 24);
  }
  s += "</Invoice>\n";
  return s;
}

void BM_Anonymise(benchmark::State& state) {
  // The document is built before the timed loop, so only the anonymising is measured.
  std::string doc = invoice(static_cast<int>(state.range(0)));
  int replaced = 0;
  for (auto _ : state) {
    auto r = blv::anon::XML(doc);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    replaced = r->Replaced;
    benchmark::DoNotOptimize(r->Data.data());
  }
  // Both factors are widened before multiplying, because 20 MB times the number of iterations soon
  // exceeds 32 bits.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.counters["replaced"] = replaced;
}
// A line takes roughly 340 bytes, so 150 lines give about 50 KB and 60000 about 20 MB.
BENCHMARK(BM_Anonymise)->Arg(150)->Arg(60000)->Unit(benchmark::kMillisecond);

// A CII invoice whose payment terms are start followed by groups times " AAAA".
std::string groupedTerms(const char* start, int groups) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"\n"
      "  xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\">\n"
      "  <ram:SellerTradeParty><ram:Name>Muster GmbH</ram:Name></ram:SellerTradeParty>\n"
      "  <ram:SpecifiedTradePaymentTerms><ram:Description>";
  s += start;
  // Each group adds five bytes, a blank and four letters: 40000 groups make 200 KB of text.
  for (int i = 0; i < groups; ++i) s += " AAAA";
  s += "</ram:Description></ram:SpecifiedTradePaymentTerms>\n</rsm:CrossIndustryInvoice>\n";
  return s;
}

void BM_AnonymiseGroupedTerms(benchmark::State& state) {
  // The second argument picks the start of the text and later the label, so the two kinds can be
  // told apart in the results.
  const bool iban = state.range(1) != 0;
  std::string doc = groupedTerms(iban ? "IBAN DE00" : "IBAN X", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = blv::anon::XML(doc);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
  state.SetLabel(iban ? "IBAN DE00" : "IBAN X");
}
// Each start runs at two sizes, one twice the other. Time in proportion to the text doubles
// between them; time growing with its square would quadruple.
BENCHMARK(BM_AnonymiseGroupedTerms)
    ->ArgNames({"groups", "iban"})
    ->Args({40000, 1})
    ->Args({40000, 0})
    ->Args({80000, 1})
    ->Args({80000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
