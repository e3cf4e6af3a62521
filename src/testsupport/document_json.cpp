/*
 * Turns a document into text that can be compared byte for byte. Small helpers each convert one
 * model type and call one another for nested parts, down to dec, date and bytes, which decide how
 * an absent value looks. DocumentJSON builds the lists it needs, joins all parts into one ordered
 * object and serialises it. Nothing is cached or shared between calls, and the order in which keys
 * are written in the code is the order in the output, so moving or renaming a key changes every
 * stored result.
 */
#include "testsupport/document_json.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace blv::testsupport {

namespace {

using nlohmann::ordered_json;
namespace c = std::chrono;

// Written as a string because a JSON number would lose the scale: 1190.50 would come back as
// 1190.5. Both branches are wrapped so that the conditional has one type.
ordered_json dec(const model::Dec& d) { return d.IsSet() ? ordered_json(d.String()) : ordered_json(nullptr); }

// Prints the date as seen in its own zone. The instant 2024-03-04 23:30 UTC with an offset of 3600
// becomes "2024-03-05T00:30:00+01:00", so the day can differ from the UTC day.
ordered_json date(const model::Date& d) {
  if (!d.IsSet()) return nullptr;
  auto local = d.Time() + c::seconds(d.Offset());
  // Rounds down, not towards zero. For a moment before 1970 a plain cast would pick the following
  // day and leave a negative time of day.
  auto day = c::floor<c::days>(local);
  c::year_month_day ymd(day);
  std::string s = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                              static_cast<unsigned>(ymd.day()));
  c::hh_mm_ss time(local - day);
  // Midnight with offset zero is printed as a bare day. Midnight in another zone still gets its
  // time part, since the day alone would not tell which instant is meant.
  if (time.to_duration().count() != 0 || d.Offset() != 0) {
    int32_t off = d.Offset();
    char sign = off < 0 ? '-' : '+';
    // The sign is split off first so that the divisions work on a positive number: -5400 gives
    // '-', 5400 / 3600 = 1 and 5400 / 60 % 60 = 30, printed as "-01:30".
    if (off < 0) off = -off;
    s += fmt::format("T{:02}:{:02}:{:02}{}{:02}:{:02}", time.hours().count(), time.minutes().count(),
                     time.seconds().count(), sign, off / 3600, off / 60 % 60);
  }
  return s;
}

// Present but empty data is not absent: it gives an object with size 0 and the hash of no bytes,
// while a missing value gives null.
ordered_json bytes(const std::optional<std::string>& data) {
  if (!data) return nullptr;
  return ordered_json{{"size", data->size()}, {"sha256", SHA256Hex(*data)}};
}

// A byte field without an absent state: empty means absent.
ordered_json bytes(const std::string& data) {
  // The explicit optional selects the overload above. Passing the plain string would call this
  // function again without end.
  return data.empty() ? ordered_json(nullptr) : bytes(std::optional<std::string>(data));
}

ordered_json texts(const std::vector<std::string>& v) { return ordered_json(v); }

ordered_json labeled(const std::vector<model::LabeledValue>& v) {
  // Begins as an array because a default JSON value is null; an empty list must print as []. The
  // other list helpers do the same.
  ordered_json a = ordered_json::array();
  for (const auto& x : v) a.push_back({{"label", x.Label}, {"value", x.Value}, {"bt", x.BT}});
  return a;
}

// Both keys are present even when neither date is set; each is then null.
ordered_json period(const model::Period& p) { return {{"start", date(p.Start)}, {"end", date(p.End)}}; }

ordered_json address(const model::Address& a) {
  return {{"lines", texts(a.Lines)}, {"zip", a.Zip},         {"city", a.City},
          {"subdivision", a.Subdivision}, {"country", a.Country}};
}

// A party that was never filled still gives the full object with empty texts and lists, not null,
// so payee and taxRep keep the same shape in every document.
ordered_json party(const model::Party& p) {
  return {{"name", p.Name},
          {"tradingName", p.TradingName},
          {"ids", texts(p.IDs)},
          {"address", address(p.Address)},
          {"vatId", p.VATID},
          {"taxNumber", p.TaxNumber},
          {"legalId", p.LegalID},
          {"legalInfo", p.LegalInfo},
          {"electronicAddr", p.ElectronicAddr},
          {"contact", {{"name", p.Contact.Name}, {"phone", p.Contact.Phone}, {"email", p.Contact.Email}}}};
}

// Serves both the document-level list and the list of each line, so a change here shows in both
// places.
ordered_json allowances(const std::vector<model::AllowanceCharge>& v) {
  ordered_json a = ordered_json::array();
  for (const auto& x : v) {
    a.push_back({{"charge", x.Charge},
                 {"amount", dec(x.Amount)},
                 {"baseAmount", dec(x.BaseAmount)},
                 {"percent", dec(x.Percent)},
                 {"reason", x.Reason},
                 {"reasonCode", x.ReasonCode},
                 {"taxCategory", x.TaxCategory},
                 {"taxPercent", dec(x.TaxPercent)}});
  }
  return a;
}

// Lines nest no deeper than the readers' tree limits, so the recursion is bounded.
ordered_json lines(const std::vector<model::Line>& v) {
  ordered_json a = ordered_json::array();
  for (const auto& l : v) {
    // A line without sub lines ends the recursion with "sub" as an empty array, so nested lines
    // have the same keys at every depth.
    a.push_back({{"id", l.ID},
                 {"name", l.Name},
                 {"description", l.Description},
                 {"notes", texts(l.Notes)},
                 {"sellerItemId", l.SellerItemID},
                 {"buyerItemId", l.BuyerItemID},
                 {"standardItemId", l.StandardItemID},
                 {"classifications", texts(l.Classifications)},
                 {"originCountry", l.OriginCountry},
                 {"attributes", labeled(l.Attributes)},
                 {"quantity", dec(l.Quantity)},
                 {"unit", l.Unit},
                 {"price", dec(l.Price)},
                 {"grossPrice", dec(l.GrossPrice)},
                 {"priceBaseQty", dec(l.PriceBaseQty)},
                 {"netAmount", dec(l.NetAmount)},
                 {"taxCategory", l.TaxCategory},
                 {"taxPercent", dec(l.TaxPercent)},
                 {"period", period(l.Period)},
                 {"orderLineRef", l.OrderLineRef},
                 {"accountingRef", l.AccountingRef},
                 {"objectId", l.ObjectID},
                 {"allowances", allowances(l.Allowances)},
                 {"references", labeled(l.References)},
                 {"orderedQuantity", dec(l.OrderedQuantity)},
                 {"backorderQty", dec(l.BackorderQty)},
                 {"backorderReason", l.BackorderReason},
                 {"lots", texts(l.Lots)},
                 {"serials", texts(l.Serials)},
                 {"optional", l.Optional},
                 {"attachmentKeys", texts(l.AttachmentKeys)},
                 {"sub", lines(l.Sub)}});
  }
  return a;
}

// DocumentJSON passes the whole document here, as the header fields are members of the document
// itself. In the output they are grouped under "header".
ordered_json header(const model::Header& h) {
  return {{"number", h.Number},
          {"typeCode", h.TypeCode},
          {"issueDate", date(h.IssueDate)},
          {"dueDate", date(h.DueDate)},
          {"validUntil", date(h.ValidUntil)},
          {"deliveryDate", date(h.DeliveryDate)},
          {"period", period(h.Period)},
          {"currency", h.Currency},
          {"buyerReference", h.BuyerReference},
          {"orderRef", h.OrderRef},
          {"projectRef", h.ProjectRef},
          {"references", labeled(h.References)},
          {"notes", texts(h.Notes)},
          {"language", h.Language}};
}

ordered_json payment(const model::Payment& p) {
  // Both lists are built beforehand and placed last in the object, which keeps the single payment
  // fields together in front of them.
  ordered_json skonto = ordered_json::array();
  for (const auto& s : p.Skonto) skonto.push_back({{"days", s.Days}, {"percent", dec(s.Percent)}, {"base", dec(s.Base)}});
  ordered_json alts = ordered_json::array();
  for (const auto& a : p.Alternatives) {
    alts.push_back({{"meansCode", a.MeansCode},
                    {"meansText", a.MeansText},
                    {"iban", a.IBAN},
                    {"accountName", a.AccountName},
                    {"bic", a.BIC}});
  }
  return {{"meansCode", p.MeansCode},   {"meansText", p.MeansText},   {"remittance", p.Remittance},
          {"iban", p.IBAN},             {"accountName", p.AccountName}, {"bic", p.BIC},
          {"bankName", p.BankName},     {"mandateRef", p.MandateRef}, {"debitIban", p.DebitIBAN},
          {"creditorId", p.CreditorID}, {"cardInfo", p.CardInfo},     {"termsText", p.TermsText},
          {"skonto", skonto},           {"alternatives", alts}};
}

// An amount that the document does not state is null, while a stated zero is a text such as
// "0.00"; readers of the output can tell the two apart.
ordered_json totals(const model::Totals& t) {
  return {{"lineTotal", dec(t.LineTotal)},       {"allowanceTotal", dec(t.AllowanceTotal)},
          {"chargeTotal", dec(t.ChargeTotal)},   {"taxExclusive", dec(t.TaxExclusive)},
          {"taxTotal", dec(t.TaxTotal)},         {"taxInclusive", dec(t.TaxInclusive)},
          {"prepaid", dec(t.Prepaid)},           {"rounding", dec(t.Rounding)},
          {"payable", dec(t.Payable)}};
}

ordered_json pdfCheck(const std::optional<model::PDFCheck>& p) {
  // Null means that no check record exists. A record whose Checked is false is still printed as an
  // object, together with its note.
  if (!p) return nullptr;
  ordered_json items = ordered_json::array();
  for (const auto& i : p->Items) {
    items.push_back({{"label", i.Label}, {"value", i.Value}, {"found", i.Found}, {"other", i.Other}});
  }
  return {{"checked", p->Checked}, {"note", p->Note}, {"items", items}};
}

}  // namespace

std::string SHA256Hex(std::string_view data) {
  // Sized for the largest digest the library can produce. SHA-256 fills 32 bytes and reports that
  // in n, which gives 64 hex digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(2 * n);
  // Two digits with a leading zero for each byte: the value 10 must become "0a", or the text would
  // get shorter and ambiguous.
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

std::string DocumentJSON(const model::Document& doc) {
  ordered_json taxes = ordered_json::array();
  for (const auto& t : doc.Taxes) {
    taxes.push_back({{"category", t.Category},
                     {"percent", dec(t.Percent)},
                     {"taxable", dec(t.Taxable)},
                     {"tax", dec(t.Tax)},
                     {"exemptionText", t.ExemptionText},
                     {"exemptionCode", t.ExemptionCode}});
  }
  ordered_json atts = ordered_json::array();
  // The data field is optional, so an attachment without content gives null and one with zero
  // bytes gives a size and a hash.
  for (const auto& a : doc.Attachments) {
    atts.push_back({{"key", a.Key},
                    {"id", a.ID},
                    {"description", a.Description},
                    {"filename", a.Filename},
                    {"mimeType", a.MimeType},
                    {"data", bytes(a.Data)},
                    {"uri", a.URI},
                    {"lineIds", texts(a.LineIDs)},
                    {"autoLinked", a.AutoLinked},
                    {"manual", texts(a.Manual)},
                    {"source", a.Source}});
  }
  ordered_json extras = ordered_json::array();
  for (const auto& e : doc.Extras) extras.push_back({{"path", e.Path}, {"value", e.Value}, {"line", e.Line}});
  ordered_json findings = ordered_json::array();
  for (const auto& f : doc.Findings) {
    // The enum is written as its number, so reordering or inserting enumerators changes the
    // output. The same holds for "kind" below.
    findings.push_back({{"severity", static_cast<int>(f.Severity)},
                        {"rule", f.Rule},
                        {"message", f.Message},
                        {"path", f.Path},
                        {"line", f.Line}});
  }
  const model::Delivery& d = doc.Delivery;
  // A braced list of key and value pairs becomes an object. The ordered type keeps the pairs as
  // written here, where the plain json type would sort them by name.
  ordered_json j = {
      {"fileName", doc.FileName},
      {"syntax", doc.Syntax},
      {"standard", doc.Standard},
      {"version", doc.Version},
      {"kind", static_cast<int>(doc.Kind)},
      {"header", header(doc)},
      {"seller", party(doc.Seller)},
      {"buyer", party(doc.Buyer)},
      {"payee", party(doc.Payee)},
      {"taxRep", party(doc.TaxRep)},
      {"delivery",
       {{"partyName", d.PartyName},
        {"address", address(d.Address)},
        {"date", date(d.Date)},
        {"shipmentId", d.ShipmentID},
        {"grossWeight", d.GrossWeight},
        {"packageCount", d.PackageCount},
        {"terms", d.Terms}}},
      {"lines", lines(doc.Lines)},
      {"docAllowances", allowances(doc.DocAllowances)},
      {"taxes", taxes},
      {"totals", totals(doc.Totals)},
      {"payment", payment(doc.Payment)},
      {"attachments", atts},
      {"extras", extras},
      {"findings", findings},
      {"sourcePdf", bytes(doc.SourcePDF)},
      {"sourceXml", bytes(doc.SourceXML)},
      {"pdfCheck", pdfCheck(doc.PDFCheck)},
  };
  // The default error handler throws on invalid UTF-8, and a document may carry such bytes from
  // its source. The false argument leaves valid non-ASCII characters as they are instead of
  // escaping them.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace blv::testsupport
