/*
 * Turns the text fields of the form into decimals, tax groups and totals, and carries the form to
 * and from JSON. The fields stay as typed: Compute parses them afresh on each call with dec and
 * rounds with amt, going from line nets to tax groups to the amount due. Text that is no number
 * counts as zero here instead of raising an error, so reporting it is left to the form's checks.
 * For JSON, ParseJSON runs the readers over one decoder that collects the problems of nested
 * records, and ToJSON writes the same keys back.
 */
#include "xrgen/invoice.h"

#include <map>
#include <utility>

#include "base/json_decode.h"
#include "base/text.h"
#include "i18n/i18n.h"
#include "xrgen/xml.h"

namespace blv::xrgen {

using nlohmann::ordered_json;

namespace {

// The two decimals matter: amt adds this value so that 3 is written as 3.00.
const Dec& zero2() {
  static const Dec d = model::MustDec("0.00");
  return d;
}

const Dec& zero() {
  static const Dec d = model::MustDec("0");
  return d;
}

const Dec& hundred() {
  static const Dec d = model::MustDec("100");
  return d;
}

// An empty mode counts as standard, so a form without a tax mode is still taxed at its line rates.
bool isStandard(std::string_view mode) { return mode == "standard" || mode.empty(); }

}  // namespace

// Reads a typed number, or gives nothing for blank or unreadable text. A comma decides the
// notation: "1.234,56" loses its dots and becomes 1234.56, while "1.234" without a comma stays one
// and a bit, not a thousand.
std::optional<Dec> dec(std::string_view text) {
  const std::string noBlanks = withoutBlanks(text);
  std::string s(TrimSpace(noBlanks));
  if (s.empty()) return std::nullopt;
  if (s.find(',') != std::string::npos) {
    std::string t;
    t.reserve(s.size());
    for (char c : s) {
      if (c != '.') t.push_back(c);
    }
    // Only the first comma becomes the decimal point. A further one stays in the text for ParseDec
    // to judge.
    t[t.find(',')] = '.';
    s = std::move(t);
  }
  auto d = model::ParseDec(s);
  if (!d) return std::nullopt;
  return *d;
}

Dec amt(const Dec& d) {
  if (!d.IsSet()) return zero2();
  return d.Round(2).Add(zero2());
}

// Lets a failed dec flow straight into a sum as 0.00.
Dec amt(const std::optional<Dec>& d) { return d ? amt(*d) : zero2(); }

// Outside the standard mode the typed rate is ignored and zero is used, whatever the line says.
Dec lineRate(std::string_view mode, std::string_view rate) {
  if (!isStandard(mode)) return zero();
  std::string_view t = TrimSpace(rate);
  // Removes one percent sign; the blank left over from "19 %" is dropped by dec.
  if (t.ends_with('%')) t.remove_suffix(1);
  auto d = dec(t);
  return d ? *d : zero();
}

// In standard mode the rate decides: zero gives Z, anything else S. In the other modes the mode
// alone decides, and an unknown one falls back to Z.
std::string Category(std::string_view mode, const Dec& rate) {
  if (isStandard(mode)) return rate.Sign() == 0 ? "Z" : "S";
  // The transparent comparison allows a lookup by string_view without building a string.
  static const std::map<std::string, std::string, std::less<>> cats = {
      {"intra", "K"}, {"exempt", "E"},  {"export", "G"},      {"outside", "O"},
      {"reverse", "AE"}, {"smallcompany", "E"}};
  auto it = cats.find(mode);
  return it == cats.end() ? "Z" : it->second;
}

// Compute uses this when the form gives no reason of its own. Exempt and smallcompany share
// category E but differ in the text found here.
std::string DefaultReason(std::string_view mode) {
  static const std::map<std::string, std::string, std::less<>> reasons = {
      {"intra", MsgKey("Steuerfreie innergemeinschaftliche Lieferung (§ 4 Nr. 1b UStG).")},
      {"exempt", MsgKey("Steuerfreie Leistung gemäß § 4 UStG.")},
      {"export", MsgKey("Steuerfreie Ausfuhrlieferung (§ 4 Nr. 1a UStG).")},
      {"outside", MsgKey("Nicht im Inland steuerbare Leistung.")},
      {"reverse", MsgKey("Steuerschuldnerschaft des Leistungsempfängers (§ 13b UStG).")},
      {"smallcompany", MsgKey("Gemäß § 19 UStG wird keine Umsatzsteuer berechnet.")},
  };
  auto it = reasons.find(mode);
  return it == reasons.end() ? "" : it->second;
}

const std::vector<InvoiceType>& InvoiceTypes() {
  static const std::vector<InvoiceType> types = {
      {"380", MsgKey("Rechnung")},
      {"381", MsgKey("Gutschrift")},
      {"384", MsgKey("Korrigierte Rechnung")},
      {"326", MsgKey("Teilrechnung")},
      {"875", MsgKey("Teilrechnung für Bauleistungen")},
      {"876", MsgKey("Teilschlussrechnung für Bauleistungen")},
      {"877", MsgKey("Schlussrechnung für Bauleistungen")},
  };
  return types;
}

// Keys are lower case with the dot, and iteration follows their alphabetical order, not the order
// below. Two extensions share image/jpeg, so a type does not lead back to a single extension.
const std::map<std::string, std::string>& AttachmentTypes() {
  static const std::map<std::string, std::string> types = {
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".csv", "text/csv"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
  };
  return types;
}

// Each mode except standard needs an entry in both Category and DefaultReason. A mode added only
// here would be written as category Z without a reason.
const std::vector<std::string>& TaxModes() {
  static const std::vector<std::string> modes = {"standard", "intra",   "exempt",      "export",
                                                 "outside",  "reverse", "smallcompany"};
  return modes;
}

Dec Invoice::rateFor(const Line& l) const { return lineRate(TaxMode, l.VATRate); }

// LineNets runs parallel to Lines, with one entry per line even where a line cannot be read.
// Groups appear in the order in which their first line occurs.
Totals Invoice::Compute() const {
  Totals t;
  t.Lines = zero2();
  // Maps category and rate to a position in Groups. Positions are kept instead of pointers because
  // the vector may move its elements as it grows.
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  t.LineNets.reserve(Lines.size());
  for (const Line& l : Lines) {
    auto q = dec(l.Quantity);
    auto p = dec(l.Price);
    // Each net is rounded before it is added, so the total equals the sum of the nets as written:
    // 2,5 × 0,125 = 0.3125 counts as 0.31. A quantity or price that cannot be read makes the net
    // 0.00.
    const Dec net = (q && p) ? amt(q->Mul(*p)) : zero2();
    t.LineNets.push_back(net);
    t.Lines = t.Lines.Add(net);

    const Dec rate = rateFor(l);
    std::string cat = Category(TaxMode, rate);
    // Trimming the rate puts lines with 19 and 19,00 into one group. The category is copied into
    // the key because the new group still needs it below.
    auto key = std::make_pair(cat, rate.Trimmed().String());
    // The size before the push is the position the new group will get, so the entry is right once
    // the group is appended.
    auto [it, added] = index.try_emplace(std::move(key), t.Groups.size());
    if (added) {
      TaxGroup g;
      g.Category = std::move(cat);
      g.Rate = rate;
      g.Basis = zero2();
      // S and Z carry no reason. For the others the text of the form wins, and a blank one is
      // replaced by the default of the mode.
      if (g.Category != "S" && g.Category != "Z") {
        std::string_view reason = TrimSpace(ExemptReason);
        g.Reason = reason.empty() ? DefaultReason(TaxMode) : std::string(reason);
      }
      t.Groups.push_back(std::move(g));
    }
    TaxGroup& g = t.Groups[it->second];
    g.Basis = g.Basis.Add(net);
  }
  t.Tax = zero2();
  for (TaxGroup& g : t.Groups) {
    // Tax is worked out on the sum of the group, not per line. Three nets of 0.03 at 19 make 0.09
    // and a tax of 0.02, where rounding each line would have given 0.03.
    g.Tax = amt(g.Basis.Mul(g.Rate).DivRound(hundred(), 2));
    t.Tax = t.Tax.Add(g.Tax);
  }
  t.Grand = amt(t.Lines.Add(t.Tax));
  t.Prepaid = amt(dec(Prepaid));
  // May go below zero: a total of 119.00 with 200,00 prepaid leaves -81.00 due.
  t.Due = amt(t.Grand.Sub(t.Prepaid));
  return t;
}

// Appends the discount as a line of its own after the free text: 14 days at 3 percent give
// "#SKONTO#TAGE=14#PROZENT=3.00#". That line ends with a line break even when nothing follows.
// Without positive days and a positive percentage only the trimmed text is returned.
std::string Invoice::PaymentTerms() const {
  std::string t(TrimSpace(Payment.Terms));
  if (Payment.SkontoDays > 0) {
    auto pct = dec(Payment.SkontoPercent);
    if (pct && pct->Sign() > 0) {
      std::string out = t;
      if (!out.empty()) out += '\n';
      out += "#SKONTO#TAGE=" + std::to_string(Payment.SkontoDays) + "#PROZENT=" + amt(*pct).String() + "#\n";
      return out;
    }
  }
  return t;
}

// Never empty: a blank reference is replaced by a placeholder.
std::string Invoice::BuyerRef() const {
  std::string_view r = TrimSpace(BuyerReference);
  return r.empty() ? "n/a" : std::string(r);
}

bool Invoice::IsCredit() const { return TypeCode == "381"; }

std::string Invoice::note() const { return std::string(TrimSpace(Note)); }

// Hides the VAT id of either party in mode outside, even if the form holds one.
std::string Invoice::vatID(const Party& p) const { return TaxMode == "outside" ? "" : clean(p.VATID); }

// JSON form

namespace {

// With omitEmpty false the key is written even for an empty value, so readers of the JSON can
// count on it being there.
void put(ordered_json& j, const char* key, const std::string& v, bool omitEmpty) {
  if (!omitEmpty || !v.empty()) j[key] = v;
}

ordered_json lineJSON(const Line& l) {
  ordered_json j = ordered_json::object();
  put(j, "name", l.Name, false);
  put(j, "description", l.Description, true);
  put(j, "articleNo", l.ArticleNo, true);
  put(j, "quantity", l.Quantity, false);
  put(j, "unit", l.Unit, false);
  put(j, "price", l.Price, false);
  put(j, "vatRate", l.VATRate, false);
  return j;
}

void readLine(JSONDecoder& d, Line& l) {
  d.Text("name", l.Name)
      .Text("description", l.Description)
      .Text("articleNo", l.ArticleNo)
      .Text("quantity", l.Quantity)
      .Text("unit", l.Unit)
      .Text("price", l.Price)
      .Text("vatRate", l.VATRate);
}

// Covers the description of an attachment only. Its bytes are neither read here nor written by
// ToJSON, so they do not survive a trip through JSON.
void readAttachment(JSONDecoder& d, Attachment& a) {
  d.Text("id", a.ID).Text("name", a.Name).Text("mime", a.Mime).Text("description", a.Description).Int("size", a.Size);
}

// The keys must match those in ToJSON for the same type; a field added to one side alone is lost
// on a round trip.
void readParty(JSONDecoder& d, Party& p) {
  d.Text("name", p.Name)
      .Text("street", p.Street)
      .Text("street2", p.Street2)
      .Text("zip", p.Zip)
      .Text("city", p.City)
      .Text("country", p.Country)
      .Text("vatId", p.VATID)
      .Text("taxNumber", p.TaxNumber)
      .Text("legalId", p.LegalID)
      .Text("id", p.ID)
      .Text("eAddress", p.EAddress)
      .Text("contactName", p.ContactName)
      .Text("phone", p.Phone)
      .Text("email", p.Email)
      .Text("extra", p.Extra);
}

void readPayment(JSONDecoder& d, Payment& p) {
  d.Text("means", p.Means)
      .Text("iban", p.IBAN)
      .Text("bic", p.BIC)
      .Text("accountName", p.AccountName)
      .Text("mandateRef", p.MandateRef)
      .Text("creditorId", p.CreditorID)
      .Text("debtorIban", p.DebtorIBAN)
      .Text("terms", p.Terms)
      .Int("skontoDays", p.SkontoDays)
      .Text("skontoPercent", p.SkontoPercent)
      .Text("reference", p.Reference);
}

// Reads the nested record at key with read, over out.
template <typename T, typename F>
void readNested(JSONDecoder& d, const char* key, T& out, F read) {
  // An absent key leaves the target as it was.
  if (const ordered_json* v = d.Member(key)) {
    JSONDecoder nd(*v, d.PathOf(key));
    if (v->is_object()) read(nd, out);
    // Hands the nested problems to the parent, so that the single Err() at the end covers the
    // whole form.
    d.Absorb(nd);
  }
}

// Reads the list at key: each object element read with read into a fresh item; elements that are
// no object are left out and named as mismatched.
template <typename T, typename F>
void readList(JSONDecoder& d, const char* key, std::vector<T>& out, F read) {
  const ordered_json* v = d.Member(key);
  if (v == nullptr) return;
  if (!v->is_array()) {
    d.Mismatch(key);
    return;
  }
  // Items are collected apart and replace the old list only at the end, so a value that is no
  // array leaves the target untouched.
  std::vector<T> items;
  items.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    const ordered_json& e = (*v)[i];
    // The path counts from zero over the elements of the input. After a skipped element, later
    // items sit at a lower index in the result than their path says.
    JSONDecoder nd(e, d.PathOf(key) + "." + std::to_string(i));
    if (e.is_object()) {
      T item;
      read(nd, item);
      items.push_back(std::move(item));
    }
    d.Absorb(nd);
  }
  out = std::move(items);
}

}  // namespace

ordered_json ToJSON(const Party& p) {
  ordered_json j = ordered_json::object();
  put(j, "name", p.Name, false);
  put(j, "street", p.Street, false);
  put(j, "street2", p.Street2, true);
  put(j, "zip", p.Zip, false);
  put(j, "city", p.City, false);
  put(j, "country", p.Country, false);
  put(j, "vatId", p.VATID, true);
  put(j, "taxNumber", p.TaxNumber, true);
  put(j, "legalId", p.LegalID, true);
  put(j, "id", p.ID, true);
  put(j, "eAddress", p.EAddress, false);
  put(j, "contactName", p.ContactName, true);
  put(j, "phone", p.Phone, true);
  put(j, "email", p.Email, true);
  put(j, "extra", p.Extra, true);
  return j;
}

ordered_json ToJSON(const Attachment& a) {
  ordered_json j = ordered_json::object();
  put(j, "id", a.ID, false);
  put(j, "name", a.Name, false);
  put(j, "mime", a.Mime, false);
  put(j, "description", a.Description, true);
  j["size"] = a.Size;
  return j;
}

ordered_json ToJSON(const Payment& p) {
  ordered_json j = ordered_json::object();
  put(j, "means", p.Means, false);
  put(j, "iban", p.IBAN, true);
  put(j, "bic", p.BIC, true);
  put(j, "accountName", p.AccountName, true);
  put(j, "mandateRef", p.MandateRef, true);
  put(j, "creditorId", p.CreditorID, true);
  put(j, "debtorIban", p.DebtorIBAN, true);
  put(j, "terms", p.Terms, true);
  if (p.SkontoDays != 0) j["skontoDays"] = p.SkontoDays;
  put(j, "skontoPercent", p.SkontoPercent, true);
  put(j, "reference", p.Reference, true);
  return j;
}

// Keys come out in the order of the calls below, since ordered_json keeps insertion order.
ordered_json ToJSON(const Invoice& inv) {
  ordered_json j = ordered_json::object();
  put(j, "syntax", inv.Syntax, false);
  put(j, "typeCode", inv.TypeCode, false);
  put(j, "number", inv.Number, false);
  put(j, "issueDate", inv.IssueDate, false);
  put(j, "dueDate", inv.DueDate, true);
  put(j, "deliveryDate", inv.DeliveryDate, true);
  put(j, "periodStart", inv.PeriodStart, true);
  put(j, "periodEnd", inv.PeriodEnd, true);
  put(j, "buyerReference", inv.BuyerReference, false);
  put(j, "orderRef", inv.OrderRef, true);
  put(j, "contractRef", inv.ContractRef, true);
  put(j, "projectRef", inv.ProjectRef, true);
  put(j, "precedingNumber", inv.PrecedingNumber, true);
  put(j, "precedingDate", inv.PrecedingDate, true);
  put(j, "currency", inv.Currency, false);
  put(j, "note", inv.Note, true);
  j["seller"] = ToJSON(inv.Seller);
  j["buyer"] = ToJSON(inv.Buyer);
  ordered_json lines = ordered_json::array();
  for (const Line& l : inv.Lines) lines.push_back(lineJSON(l));
  j["lines"] = std::move(lines);
  put(j, "taxMode", inv.TaxMode, false);
  put(j, "exemptReason", inv.ExemptReason, true);
  j["payment"] = ToJSON(inv.Payment);
  put(j, "prepaid", inv.Prepaid, true);
  if (!inv.Attachments.empty()) {
    ordered_json atts = ordered_json::array();
    for (const Attachment& a : inv.Attachments) atts.push_back(ToJSON(a));
    j["attachments"] = std::move(atts);
  }
  // Zero counts as not set and is left out.
  if (inv.BookID != 0) j["bookId"] = inv.BookID;
  return j;
}

std::string JSONText(const Invoice& inv) {
  // Writes one line and keeps non-ASCII characters as UTF-8. Invalid bytes become the replacement
  // character; the library's default would throw on them.
  return ToJSON(inv).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Error> ReadJSON(const ordered_json& j, Party& out, const std::string& path) {
  JSONDecoder d(j, path);
  readParty(d, out);
  return d.Err();
}

std::optional<Error> ReadJSON(const ordered_json& j, Payment& out, const std::string& path) {
  JSONDecoder d(j, path);
  readPayment(d, out);
  return d.Err();
}

// Problems are returned only after all fields were read, so the target may be partly filled when
// an error comes back.
std::optional<Error> ReadJSON(const ordered_json& j, Invoice& out) {
  JSONDecoder d(j, "");
  d.Text("syntax", out.Syntax)
      .Text("typeCode", out.TypeCode)
      .Text("number", out.Number)
      .Text("issueDate", out.IssueDate)
      .Text("dueDate", out.DueDate)
      .Text("deliveryDate", out.DeliveryDate)
      .Text("periodStart", out.PeriodStart)
      .Text("periodEnd", out.PeriodEnd)
      .Text("buyerReference", out.BuyerReference)
      .Text("orderRef", out.OrderRef)
      .Text("contractRef", out.ContractRef)
      .Text("projectRef", out.ProjectRef)
      .Text("precedingNumber", out.PrecedingNumber)
      .Text("precedingDate", out.PrecedingDate)
      .Text("currency", out.Currency)
      .Text("note", out.Note);
  readNested(d, "seller", out.Seller, readParty);
  readNested(d, "buyer", out.Buyer, readParty);
  readList(d, "lines", out.Lines, readLine);
  d.Text("taxMode", out.TaxMode).Text("exemptReason", out.ExemptReason);
  readNested(d, "payment", out.Payment, readPayment);
  d.Text("prepaid", out.Prepaid);
  readList(d, "attachments", out.Attachments, readAttachment);
  d.Int("bookId", out.BookID);
  return d.Err();
}

Result<Invoice> ParseJSON(std::string_view text) {
  // The qualifier is needed: the plain name would find this function's own overload set in xrgen
  // first.
  auto j = blv::ParseJSON(text);
  if (!j) return Fail(j.error());
  if (!j->is_object()) return Fail(i18n::MakeError("kein JSON-Objekt"));
  Invoice inv;
  // Library exceptions raised while reading become an ordinary error result. The form is local, so
  // a half-read one never reaches the caller.
  try {
    if (auto err = ReadJSON(*j, inv)) return Fail(*err);
  } catch (const nlohmann::json::exception& e) {
    return Fail(JSONReadError(e));
  }
  return inv;
}

}  // namespace blv::xrgen
