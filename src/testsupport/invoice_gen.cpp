/*
 * Builds a synthetic CII invoice as one XML string and can keep the parsed document for the life
 * of the process. Amounts are first planned as whole cents in a list of lines; the document totals
 * are derived from that list, and everything is then written in one pass. The writer only appends,
 * so the order of calls is the element order, and each open needs its matching close. The text is
 * handed out only if its size and element count stay below the XML reader's limits.
 */
#include "testsupport/invoice_gen.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/html.h"
#include "parse/parse.h"
#include "xmlx/xmlx.h"

namespace blv::testsupport {

namespace {

// Appends elements with the "ram:" prefix (or another given one) and counts them.
class Writer {
 public:
  std::string out;
  // Raised once for each start tag and compared with xmlx::MaxElements when the document is
  // finished.
  int64_t elements = 0;

  // attrs is copied as it stands, so the caller passes complete name="value" pairs, already quoted
  // and escaped. Open elements are not tracked: a forgotten close gives malformed XML without any
  // error here.
  void open(std::string_view name, std::string_view attrs = {}) {
    ++elements;
    out += '<';
    out += name;
    if (!attrs.empty()) {
      out += ' ';
      out += attrs;
    }
    out += '>';
  }
  void close(std::string_view name) {
    out += "</";
    out += name;
    out += '>';
  }
  void leaf(std::string_view name, std::string_view text, std::string_view attrs = {}) {
    open(name, attrs);
    out += EscapeHTML(text);
    close(name);
  }
};

// Cents as a decimal text with two places.
std::string money(int64_t cents) {
  // The sign is split off because / and % both keep it: -1234 would give -12 and -34 and print a
  // second minus, while -5 / 100 is 0 and would lose it. Now they give "-12.34" and "-0.05".
  std::string sign = cents < 0 ? "-" : "";
  if (cents < 0) cents = -cents;
  return fmt::format("{}{}.{:02}", sign, cents / 100, cents % 100);
}

// Format 102 means eight digits for year, month and day; the argument must already have that
// shape, as nothing checks it.
void date(Writer& w, std::string_view outer, std::string_view yyyymmdd) {
  w.open(outer);
  w.leaf("udt:DateTimeString", yyyymmdd, "format=\"102\"");
  w.close(outer);
}

// One planned line element, in whole cents so that sums stay exact. An empty parent marks a
// top-level line. A group line keeps quantity 1 and takes its net and price from its sub-lines.
struct Line {
  std::string id;
  std::string parent;
  int64_t quantity = 1;
  int64_t priceCents = 0;
  int64_t allowanceCents = 0;
  int64_t netCents = 0;
  bool note = false;
  bool group = false;
};

// The lines in document order, with group lines summing their sub-lines.
std::vector<Line> plan(const GenOptions& opt) {
  std::vector<Line> lines;
  lines.reserve(static_cast<std::size_t>(opt.Lines));
  // Index of the latest group line in lines; it has a meaning only once a group was opened.
  std::size_t group = 0;
  int subsLeft = 0;
  for (int64_t k = 1; k <= opt.Lines; ++k) {
    Line l;
    l.id = std::to_string(k);
    l.note = opt.Notes && k % 3 == 0;
    // An open group takes the next two lines before the tenth-line rule is tried: 10 is a group,
    // 11 and 12 are its sub-lines, 13 is top level again. The k + 2 test opens a group only if
    // both sub-lines still fit, so of 21 lines only 10 is a group, of 22 also 20.
    if (subsLeft > 0) {
      l.parent = lines[group].id;
      --subsLeft;
    } else if (opt.SubLines && k % 10 == 0 && k + 2 <= opt.Lines) {
      l.group = true;
      group = lines.size();
      subsLeft = 2;
    }
    if (!l.group) {
      l.quantity = k % 7 + 1;
      l.priceCents = (k % 50 + 1) * 125;
      if (opt.Allowances && k % 4 == 0) l.allowanceCents = 100;
      l.netCents = l.quantity * l.priceCents - l.allowanceCents;
    }
    lines.push_back(std::move(l));
    if (!lines.back().parent.empty()) {
      lines[group].netCents += lines.back().netCents;
      lines[group].priceCents = lines[group].netCents;
    }
  }
  return lines;
}

// Registration, contact person, telephone and country are fixed, so both parties share them. mail
// is written twice, as the contact's address and as the party's electronic address.
void party(Writer& w, std::string_view element, std::string_view name, std::string_view street,
           std::string_view zip, std::string_view city, std::string_view vat, std::string_view mail) {
  w.open(element);
  w.leaf("ram:Name", name);
  w.open("ram:SpecifiedLegalOrganization");
  w.leaf("ram:ID", "HRB 4711", "schemeID=\"0002\"");
  w.close("ram:SpecifiedLegalOrganization");
  w.open("ram:DefinedTradeContact");
  w.leaf("ram:PersonName", "Erika Mustermann");
  w.open("ram:TelephoneUniversalCommunication");
  w.leaf("ram:CompleteNumber", "+49 221 123456");
  w.close("ram:TelephoneUniversalCommunication");
  w.open("ram:EmailURIUniversalCommunication");
  w.leaf("ram:URIID", mail);
  w.close("ram:EmailURIUniversalCommunication");
  w.close("ram:DefinedTradeContact");
  w.open("ram:PostalTradeAddress");
  w.leaf("ram:PostcodeCode", zip);
  w.leaf("ram:LineOne", street);
  w.leaf("ram:CityName", city);
  w.leaf("ram:CountryID", "DE");
  w.close("ram:PostalTradeAddress");
  w.open("ram:URIUniversalCommunication");
  w.leaf("ram:URIID", mail, "schemeID=\"EM\"");
  w.close("ram:URIUniversalCommunication");
  w.open("ram:SpecifiedTaxRegistration");
  w.leaf("ram:ID", vat, "schemeID=\"VA\"");
  w.close("ram:SpecifiedTaxRegistration");
  w.close(element);
}

// Parent, note and allowance elements are left out altogether when the line has none, not written
// empty. A group line takes the same path as the others and differs only in its name and its
// summed amounts.
void line(Writer& w, const Line& l) {
  w.open("ram:IncludedSupplyChainTradeLineItem");
  w.open("ram:AssociatedDocumentLineDocument");
  w.leaf("ram:LineID", l.id);
  if (!l.parent.empty()) w.leaf("ram:ParentLineID", l.parent);
  if (l.note) {
    w.open("ram:IncludedNote");
    w.leaf("ram:Content", "Lieferung in Teilmengen nach Abruf, Verpackung wird zurückgenommen.");
    w.close("ram:IncludedNote");
  }
  w.close("ram:AssociatedDocumentLineDocument");
  w.open("ram:SpecifiedTradeProduct");
  w.leaf("ram:SellerAssignedID", "ART-" + l.id);
  w.leaf("ram:Name", l.group ? "Baugruppe " + l.id : "Sechskantschraube M" + std::to_string(l.quantity + 5) +
                                                        " × 40, verzinkt – Pos. " + l.id);
  w.close("ram:SpecifiedTradeProduct");
  w.open("ram:SpecifiedLineTradeAgreement");
  w.open("ram:NetPriceProductTradePrice");
  w.leaf("ram:ChargeAmount", money(l.priceCents));
  w.close("ram:NetPriceProductTradePrice");
  w.close("ram:SpecifiedLineTradeAgreement");
  w.open("ram:SpecifiedLineTradeDelivery");
  w.leaf("ram:BilledQuantity", std::to_string(l.quantity), "unitCode=\"H87\"");
  w.close("ram:SpecifiedLineTradeDelivery");
  w.open("ram:SpecifiedLineTradeSettlement");
  w.open("ram:ApplicableTradeTax");
  w.leaf("ram:TypeCode", "VAT");
  w.leaf("ram:CategoryCode", "S");
  w.leaf("ram:RateApplicablePercent", "19");
  w.close("ram:ApplicableTradeTax");
  if (l.allowanceCents != 0) {
    w.open("ram:SpecifiedTradeAllowanceCharge");
    w.open("ram:ChargeIndicator");
    w.leaf("udt:Indicator", "false");
    w.close("ram:ChargeIndicator");
    w.leaf("ram:ActualAmount", money(l.allowanceCents));
    w.leaf("ram:Reason", "Mengenrabatt");
    w.close("ram:SpecifiedTradeAllowanceCharge");
  }
  w.open("ram:SpecifiedTradeSettlementLineMonetarySummation");
  w.leaf("ram:LineTotalAmount", money(l.netCents));
  w.close("ram:SpecifiedTradeSettlementLineMonetarySummation");
  if (l.id == "1") {
    w.open("ram:AdditionalReferencedDocument");
    w.leaf("ram:IssuerAssignedID", "LN-1");
    w.leaf("ram:TypeCode", "130");
    w.close("ram:AdditionalReferencedDocument");
  }
  w.close("ram:SpecifiedLineTradeSettlement");
  w.close("ram:IncludedSupplyChainTradeLineItem");
}

}  // namespace

Result<std::string> GenerateCII(const GenOptions& opt) {
  std::vector<Line> lines = plan(opt);
  int64_t lineTotal = 0;
  for (const Line& l : lines) {
    // Sub-line amounts are already contained in their group line and would otherwise count twice.
    if (l.parent.empty()) lineTotal += l.netCents;
  }
  const int64_t docAllowance = opt.Allowances ? 1000 : 0;
  const int64_t basis = lineTotal - docAllowance;
  // 19 percent, rounded half away from zero: division truncates, so half the divisor is added with
  // the sign of the basis. The basis can be negative: one line of 500 less the allowance of 1000
  // gives -500, and -9550 / 100 gives a tax of -95.
  const int64_t tax = (basis * 19 + (basis >= 0 ? 50 : -50)) / 100;

  Writer w;
  // An estimate that only saves repeated growth; a longer text still fits by reallocating.
  w.out.reserve(static_cast<std::size_t>(opt.Lines) * 900 + 8192);
  w.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  w.open("rsm:CrossIndustryInvoice",
         "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
         "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\" "
         "xmlns:udt=\"urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100\"");
  w.open("rsm:ExchangedDocumentContext");
  w.open("ram:BusinessProcessSpecifiedDocumentContextParameter");
  w.leaf("ram:ID", "urn:fdc:peppol.eu:2017:poacc:billing:01:1.0");
  w.close("ram:BusinessProcessSpecifiedDocumentContextParameter");
  w.open("ram:GuidelineSpecifiedDocumentContextParameter");
  w.leaf("ram:ID", "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0");
  w.close("ram:GuidelineSpecifiedDocumentContextParameter");
  w.close("rsm:ExchangedDocumentContext");

  w.open("rsm:ExchangedDocument");
  // The number ends in the line count, so 25 lines give RE-2024-25. The payment reference below is
  // built the same way and has to change with it.
  w.leaf("ram:ID", fmt::format("RE-{}-{}", 2024, opt.Lines));
  w.leaf("ram:TypeCode", "380");
  date(w, "ram:IssueDateTime", "20240305");
  if (opt.Notes) {
    for (std::string_view text : {"#ADU#Es gelten unsere Allgemeinen Geschäftsbedingungen.",
                                  "Bitte geben Sie bei Zahlung die Rechnungsnummer an."}) {
      w.open("ram:IncludedNote");
      w.leaf("ram:Content", text);
      w.close("ram:IncludedNote");
    }
  }
  w.close("rsm:ExchangedDocument");

  w.open("rsm:SupplyChainTradeTransaction");
  // The CII schema wants the line items ahead of the agreement, delivery and settlement blocks.
  for (const Line& l : lines) line(w, l);

  w.open("ram:ApplicableHeaderTradeAgreement");
  w.leaf("ram:BuyerReference", "04011000-12345-34");
  party(w, "ram:SellerTradeParty", "Müller & Söhne Metallwaren GmbH", "Hauptstraße 1", "50667", "Köln",
        "DE123456789", "rechnung@mueller-soehne.example");
  party(w, "ram:BuyerTradeParty", "Stadtwerke Beispielstadt", "Am Markt 5", "10115", "Berlin", "DE987654321",
        "eingang@stadtwerke.example");
  w.open("ram:BuyerOrderReferencedDocument");
  w.leaf("ram:IssuerAssignedID", "B-2024-117");
  w.close("ram:BuyerOrderReferencedDocument");
  w.open("ram:AdditionalReferencedDocument");
  w.leaf("ram:IssuerAssignedID", "LN-1");
  w.leaf("ram:TypeCode", "916");
  w.leaf("ram:Name", "Leistungsnachweis");
  w.leaf("ram:AttachmentBinaryObject", EncodeBase64("Leistungsnachweis zur Rechnung\n"),
         "mimeCode=\"text/csv\" filename=\"leistungsnachweis.csv\"");
  w.close("ram:AdditionalReferencedDocument");
  w.close("ram:ApplicableHeaderTradeAgreement");

  w.open("ram:ApplicableHeaderTradeDelivery");
  w.open("ram:ShipToTradeParty");
  w.leaf("ram:Name", "Stadtwerke Beispielstadt, Lager Nord");
  w.close("ram:ShipToTradeParty");
  w.open("ram:ActualDeliverySupplyChainEvent");
  date(w, "ram:OccurrenceDateTime", "20240301");
  w.close("ram:ActualDeliverySupplyChainEvent");
  w.close("ram:ApplicableHeaderTradeDelivery");

  w.open("ram:ApplicableHeaderTradeSettlement");
  w.leaf("ram:PaymentReference", fmt::format("RE-{}-{}", 2024, opt.Lines));
  w.leaf("ram:InvoiceCurrencyCode", "EUR");
  w.open("ram:SpecifiedTradeSettlementPaymentMeans");
  w.leaf("ram:TypeCode", "58");
  w.open("ram:PayeePartyCreditorFinancialAccount");
  w.leaf("ram:IBANID", "DE02120300000000202051");
  w.leaf("ram:AccountName", "Müller & Söhne Metallwaren GmbH");
  w.close("ram:PayeePartyCreditorFinancialAccount");
  w.open("ram:PayeeSpecifiedCreditorFinancialInstitution");
  w.leaf("ram:BICID", "BYLADEM1001");
  w.close("ram:PayeeSpecifiedCreditorFinancialInstitution");
  w.close("ram:SpecifiedTradeSettlementPaymentMeans");
  // One tax breakdown covers the document because the lines and the document allowance all use
  // category S at 19 percent. A line with another rate would need a breakdown and basis of its
  // own.
  w.open("ram:ApplicableTradeTax");
  w.leaf("ram:CalculatedAmount", money(tax));
  w.leaf("ram:TypeCode", "VAT");
  w.leaf("ram:BasisAmount", money(basis));
  w.leaf("ram:CategoryCode", "S");
  w.leaf("ram:RateApplicablePercent", "19");
  w.close("ram:ApplicableTradeTax");
  w.open("ram:BillingSpecifiedPeriod");
  date(w, "ram:StartDateTime", "20240201");
  date(w, "ram:EndDateTime", "20240229");
  w.close("ram:BillingSpecifiedPeriod");
  if (docAllowance != 0) {
    w.open("ram:SpecifiedTradeAllowanceCharge");
    w.open("ram:ChargeIndicator");
    w.leaf("udt:Indicator", "false");
    w.close("ram:ChargeIndicator");
    w.leaf("ram:ActualAmount", money(docAllowance));
    w.leaf("ram:ReasonCode", "95");
    w.leaf("ram:Reason", "Treuerabatt");
    w.open("ram:CategoryTradeTax");
    w.leaf("ram:TypeCode", "VAT");
    w.leaf("ram:CategoryCode", "S");
    w.leaf("ram:RateApplicablePercent", "19");
    w.close("ram:CategoryTradeTax");
    w.close("ram:SpecifiedTradeAllowanceCharge");
  }
  w.open("ram:SpecifiedTradePaymentTerms");
  // The #SKONTO# line offers 2.00 percent within 14 days in the form XRechnung defines, and the
  // line break after it belongs to that form.
  w.leaf("ram:Description", "Zahlbar innerhalb von 30 Tagen ohne Abzug.\n#SKONTO#TAGE=14#PROZENT=2.00#\n");
  date(w, "ram:DueDateDateTime", "20240404");
  w.close("ram:SpecifiedTradePaymentTerms");
  w.open("ram:SpecifiedTradeSettlementHeaderMonetarySummation");
  w.leaf("ram:LineTotalAmount", money(lineTotal));
  w.leaf("ram:ChargeTotalAmount", money(0));
  w.leaf("ram:AllowanceTotalAmount", money(docAllowance));
  w.leaf("ram:TaxBasisTotalAmount", money(basis));
  w.leaf("ram:TaxTotalAmount", money(tax), "currencyID=\"EUR\"");
  w.leaf("ram:GrandTotalAmount", money(basis + tax));
  w.leaf("ram:DuePayableAmount", money(basis + tax));
  w.close("ram:SpecifiedTradeSettlementHeaderMonetarySummation");
  w.close("ram:ApplicableHeaderTradeSettlement");
  w.close("rsm:SupplyChainTradeTransaction");
  w.close("rsm:CrossIndustryInvoice");

  // Reaching a limit exactly is already refused. Both figures are known only after writing, so an
  // oversized invoice is built in memory in full before it fails.
  if (w.out.size() >= xmlx::MaxBytes || w.elements >= xmlx::MaxElements) {
    return Fail(Error(fmt::format("generated invoice of {} lines too large: {} bytes, {} elements", opt.Lines,
                                  w.out.size(), w.elements)));
  }
  // w.out is a member and not a local variable, so without std::move the whole text would be
  // copied.
  return std::move(w.out);
}

const model::Document& GeneratedInvoice(int64_t lines, bool subLines) {
  static std::mutex mu;
  // Entries are never erased and a std::map does not move its nodes, so references handed out
  // earlier stay valid when other sizes are added.
  static std::map<std::pair<int64_t, bool>, model::Document> cache;
  // Held while the invoice is made as well, so two threads cannot build the same one; a caller
  // wanting another size waits too.
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find({lines, subLines});
  if (it == cache.end()) {
    // Allowances and notes are always on, which is why the key needs only the line count and the
    // sub-line flag.
    auto xml = GenerateCII(GenOptions{lines, subLines, true, true});
    if (!xml) std::abort();
    auto doc = parse::Bytes("rechnung.xml", *xml);
    if (!doc) std::abort();
    it = cache.emplace(std::pair{lines, subLines}, std::move(*doc)).first;
  }
  return it->second;
}

}  // namespace blv::testsupport
