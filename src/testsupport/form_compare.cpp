/*
 * Checks an XML round trip by turning the form's fields into the text the XML should hold and
 * comparing them with the document read back. CompareWrittenForm creates one Diff and passes it
 * through the party, line, tax, payment and attachment checks; each mismatch adds a line and the
 * checks go on, so one run shows them together. Free text on the form side goes through written,
 * dates on the document side through day, and amounts come from the invoice's own Compute. A field
 * the writer leaves out is expected as "", so a value that turns up uninvited is reported just
 * like a missing one.
 */
#include "testsupport/form_compare.h"

#include <cstdio>

#include "base/text.h"
#include "xrgen/xml.h"

namespace blv::testsupport {

namespace {

using model::Dec;
using xrgen::Invoice;

// A text as the writer puts it into the XML and a reader gets it back: trimmed, characters that
// XML cannot carry as U+FFFD.
std::string written(std::string_view s) {
  // Escaping with the writer's own function and then undoing the references leaves just the
  // changes that escaping cannot reverse, so the replacement rules are not repeated here.
  std::string esc;
  xrgen::escapeKeepNL(esc, TrimSpace(s));
  std::string out;
  out.reserve(esc.size());
  static const std::pair<std::string_view, char> refs[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                           {"&#34;", '"'},  {"&#39;", '\''}, {"&#x9;", '\t'},
                                                           {"&#xD;", '\r'}, {"&#xA;", '\n'}};
  // One pass from left to right that never rescans its output: "&amp;lt;" becomes "&lt;" and stops
  // there. Replacing one reference after another over the whole string would turn it into "<".
  for (std::size_t i = 0; i < esc.size();) {
    bool done = false;
    if (esc[i] == '&') {
      for (const auto& [ref, c] : refs) {
        if (std::string_view(esc).substr(i).starts_with(ref)) {
          out.push_back(c);
          i += ref.size();
          done = true;
          break;
        }
      }
    }
    // Everything else, a lone & included, is copied byte by byte, which leaves UTF-8 sequences
    // intact.
    if (!done) out.push_back(esc[i++]);
  }
  return out;
}

// Gives the form's own date notation, such as "2026-03-02". An unset date becomes "", which equals
// a date field left empty in the form.
std::string day(const model::Date& d) {
  if (!d.IsSet()) return "";
  const auto ymd = d.Day();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

class Diff {
 public:
  void eq(const std::string& what, const std::string& want, const std::string& got) {
    if (want != got) out.push_back(what + ": want \"" + want + "\", got \"" + got + "\"");
  }
  // Compares the printed decimals, so two values agree only when String prints them alike.
  void dec(const std::string& what, const Dec& want, const Dec& got) { eq(what, want.String(), got.String()); }
  std::vector<std::string> out;
};

// For a buyer the tax number, legal id and extra text are expected to be absent even when the form
// fills them, as FullForm does.
void party(Diff& d, const std::string& at, const Invoice& inv, const xrgen::Party& p, const model::Party& got,
           bool seller) {
  d.eq(at + ".name", written(p.Name), got.Name);
  d.eq(at + ".id", written(p.ID), got.IDs.empty() ? "" : got.IDs.front());
  std::vector<std::string> lines;
  // A blank street line is expected to vanish rather than come back empty, so a form with only
  // Street2 yields a single address line.
  for (const std::string* s : {&p.Street, &p.Street2}) {
    if (!written(*s).empty()) lines.push_back(written(*s));
  }
  std::string wantLines, gotLines;
  // The "|" after each line keeps the boundaries visible: lines "a" and "b" give "a|b|", while one
  // line "ab" gives "ab|".
  for (const auto& l : lines) wantLines += l + "|";
  for (const auto& l : got.Address.Lines) gotLines += l + "|";
  d.eq(at + ".street", wantLines, gotLines);
  d.eq(at + ".zip", written(p.Zip), got.Address.Zip);
  d.eq(at + ".city", written(p.City), got.Address.City);
  d.eq(at + ".country", written(p.Country), got.Address.Country);
  // The id is taken through the invoice and not from p.VATID, because the raw field may hold
  // spaces and lower case and may not be written at all.
  d.eq(at + ".vatId", written(inv.vatID(p)), got.VATID);
  d.eq(at + ".taxNumber", seller ? written(p.TaxNumber) : "", got.TaxNumber);
  d.eq(at + ".legalId", seller ? written(p.LegalID) : "", got.LegalID);
  d.eq(at + ".extra", seller ? written(p.Extra) : "", got.LegalInfo);
  d.eq(at + ".eAddress", written(p.EAddress), got.ElectronicAddr);
  d.eq(at + ".contactName", written(p.ContactName), got.Contact.Name);
  d.eq(at + ".phone", written(p.Phone), got.Contact.Phone);
  d.eq(at + ".email", written(p.Email), got.Contact.Email);
}

// Returns the first reference with this BT and "" when there is none, so callers can compare an
// absent reference with an empty form field.
std::string reference(const model::Document& doc, const char* bt) {
  for (const auto& r : doc.References) {
    if (r.BT == bt) return r.Value;
  }
  return "";
}

}  // namespace

std::vector<std::string> CompareWrittenForm(const Invoice& inv, const model::Document& doc) {
  Diff d;
  const xrgen::Totals t = inv.Compute();
  d.eq("number", written(inv.Number), doc.Number);
  d.eq("typeCode", written(inv.TypeCode), doc.TypeCode);
  // Form dates are compared as they stand, without trimming, so they must already be in the
  // notation that day produces.
  d.eq("issueDate", inv.IssueDate, day(doc.IssueDate));
  d.eq("dueDate", inv.DueDate, day(doc.DueDate));
  d.eq("deliveryDate", inv.DeliveryDate, day(doc.DeliveryDate));
  d.eq("periodStart", inv.PeriodStart, day(doc.Period.Start));
  d.eq("periodEnd", inv.PeriodEnd, day(doc.Period.End));
  d.eq("currency", written(inv.Currency), doc.Currency);
  d.eq("buyerReference", written(inv.BuyerRef()), doc.BuyerReference);
  d.eq("orderRef", written(inv.OrderRef), doc.OrderRef);
  // CII names the project "Projekt"; UBL gives only its number, for a credit note as a further
  // document of type 50 that reads back as the project, not as a further document.
  const std::string project = written(inv.ProjectRef);
  if (inv.Syntax != "ubl") {
    d.eq("projectRef", project.empty() ? "" : project + " – Projekt", doc.ProjectRef);
  } else {
    d.eq("projectRef", project, doc.ProjectRef);
  }
  d.eq("furtherDocument", "", reference(doc, "BT-122"));
  d.eq("contractRef", written(inv.ContractRef), reference(doc, "BT-12"));
  std::string preceding = written(inv.PrecedingNumber);
  // The date is expected behind the number in German order: "2026-03-01" adds " vom 01.03.2026". A
  // date without a number is ignored. A non-empty date needs at least eight characters, since
  // substr throws when it starts past the end.
  if (!preceding.empty() && !inv.PrecedingDate.empty()) {
    preceding += " vom " + inv.PrecedingDate.substr(8, 2) + "." + inv.PrecedingDate.substr(5, 2) + "." +
                 inv.PrecedingDate.substr(0, 4);
  }
  d.eq("precedingNumber", preceding, reference(doc, "BT-25"));
  std::string notes;
  // All notes are joined, so a second note in the document differs from the single one expected.
  for (const auto& n : doc.Notes) notes += n + "|";
  d.eq("note", inv.note().empty() ? "" : written(inv.Note) + "|", notes);

  party(d, "seller", inv, inv.Seller, doc.Seller, true);
  party(d, "buyer", inv, inv.Buyer, doc.Buyer, false);
  // Only this mode has its delivery party checked, and the expected values are the buyer's, as the
  // form has no delivery address of its own here.
  if (inv.TaxMode == "intra") {
    // The UBL delivery location has no name.
    d.eq("shipTo.name", inv.Syntax == "ubl" ? "" : written(inv.Buyer.Name), doc.Delivery.PartyName);
    d.eq("shipTo.city", written(inv.Buyer.City), doc.Delivery.Address.City);
  }

  // Lines are paired by index, so unequal counts are reported as one difference and the contents
  // are skipped; indexing would otherwise run past the shorter list.
  if (doc.Lines.size() != inv.Lines.size()) {
    d.eq("lines", std::to_string(inv.Lines.size()), std::to_string(doc.Lines.size()));
  } else {
    for (std::size_t i = 0; i < inv.Lines.size(); ++i) {
      const xrgen::Line& l = inv.Lines[i];
      const model::Line& g = doc.Lines[i];
      const std::string at = "lines." + std::to_string(i) + ".";
      d.eq(at + "id", std::to_string(i + 1), g.ID);
      d.eq(at + "name", written(l.Name), g.Name);
      d.eq(at + "description", written(l.Description), g.Description);
      d.eq(at + "articleNo", written(l.ArticleNo), g.SellerItemID);
      // Quantity and price are typed text such as "2,500", so they need xrgen's formatting before
      // they can equal a printed decimal.
      d.eq(at + "quantity", xrgen::qtyStr(l.Quantity), g.Quantity.String());
      d.eq(at + "unit", l.Unit, g.Unit);
      d.eq(at + "price", xrgen::priceStr(l.Price), g.Price.String());
      d.dec(at + "net", t.LineNets[i], g.NetAmount);
      // The rate must come from rateFor: outside the "standard" mode a line may still carry "19"
      // in its own field.
      const Dec rate = inv.rateFor(l);
      d.eq(at + "category", xrgen::Category(inv.TaxMode, rate), g.TaxCategory);
      d.eq(at + "vatRate", inv.TaxMode == "outside" ? "" : xrgen::rateStr(rate), g.TaxPercent.String());
    }
  }
  // Groups are also paired by index, so the document must list its taxes in the order in which
  // Compute returns them.
  if (doc.Taxes.size() != t.Groups.size()) {
    d.eq("taxes", std::to_string(t.Groups.size()), std::to_string(doc.Taxes.size()));
  } else {
    for (std::size_t i = 0; i < t.Groups.size(); ++i) {
      const std::string at = "taxes." + std::to_string(i) + ".";
      d.eq(at + "category", t.Groups[i].Category, doc.Taxes[i].Category);
      d.eq(at + "rate", xrgen::rateStr(t.Groups[i].Rate), doc.Taxes[i].Percent.String());
      d.dec(at + "basis", t.Groups[i].Basis, doc.Taxes[i].Taxable);
      d.dec(at + "tax", t.Groups[i].Tax, doc.Taxes[i].Tax);
      d.eq(at + "reason", written(t.Groups[i].Reason), doc.Taxes[i].ExemptionText);
    }
  }
  d.dec("totals.lines", t.Lines, doc.Totals.LineTotal);
  // The basis is held to the same sum as the lines, so an allowance or charge at document level
  // would show up here.
  d.dec("totals.basis", t.Lines, doc.Totals.TaxExclusive);
  d.dec("totals.tax", t.Tax, doc.Totals.TaxTotal);
  d.dec("totals.grand", t.Grand, doc.Totals.TaxInclusive);
  // A prepaid amount of zero is expected to be left out, not to come back as a printed zero.
  d.eq("totals.prepaid", t.Prepaid.Sign() == 0 ? "" : t.Prepaid.String(), doc.Totals.Prepaid.String());
  d.dec("totals.due", t.Due, doc.Totals.Payable);

  const xrgen::Payment& p = inv.Payment;
  // Account fields filled in for another means of payment are expected to be dropped, which is why
  // each one below depends on these two flags.
  const bool transfer = p.Means == "58" || p.Means == "30";
  const bool debit = p.Means == "59";
  d.eq("payment.means", written(p.Means), doc.Payment.MeansCode);
  // Without a reference of its own the payment is expected to carry the invoice number.
  d.eq("payment.reference", written(xrgen::firstNonEmpty({p.Reference, inv.Number})), doc.Payment.Remittance);
  d.eq("payment.iban", transfer ? written(xrgen::clean(p.IBAN)) : "", doc.Payment.IBAN);
  d.eq("payment.accountName", transfer ? written(p.AccountName) : "", doc.Payment.AccountName);
  d.eq("payment.bic", transfer ? written(xrgen::clean(p.BIC)) : "", doc.Payment.BIC);
  d.eq("payment.mandateRef", debit ? written(p.MandateRef) : "", doc.Payment.MandateRef);
  d.eq("payment.creditorId", debit ? written(p.CreditorID) : "", doc.Payment.CreditorID);
  d.eq("payment.debtorIban", debit ? written(xrgen::clean(p.DebtorIBAN)) : "", doc.Payment.DebitIBAN);
  d.eq("payment.terms", written(p.Terms), doc.Payment.TermsText);
  std::string skonto, gotSkonto;
  // A discount counts only with positive days and a percentage that parses and is above zero;
  // otherwise none may come back.
  if (p.SkontoDays > 0) {
    auto pct = xrgen::dec(p.SkontoPercent);
    if (pct && pct->Sign() > 0) skonto = std::to_string(p.SkontoDays) + "/" + xrgen::amt(*pct).String();
  }
  for (const auto& s : doc.Payment.Skonto) gotSkonto += std::to_string(s.Days) + "/" + s.Percent.String();
  d.eq("payment.skonto", skonto, gotSkonto);

  if (doc.Attachments.size() != inv.Attachments.size()) {
    d.eq("attachments", std::to_string(inv.Attachments.size()), std::to_string(doc.Attachments.size()));
  } else {
    for (std::size_t j = 0; j < inv.Attachments.size(); ++j) {
      const xrgen::Attachment& a = inv.Attachments[j];
      const model::Attachment& g = doc.Attachments[j];
      const std::string at = "attachments." + std::to_string(j) + ".";
      d.eq(at + "id", written(a.Name), g.ID);
      d.eq(at + "description", written(a.Description), g.Description);
      // An attachment without data is expected to keep its id and description but to have neither
      // file name nor MIME type.
      d.eq(at + "filename", a.Data.empty() ? "" : written(a.Name), g.Filename);
      d.eq(at + "mime", a.Data.empty() ? "" : written(a.Mime), g.MimeType);
      // The message leaves out the bytes, as they may be binary. Missing data in the document
      // counts as empty.
      if (a.Data != g.Data.value_or("")) d.out.push_back(at + "data: bytes differ");
    }
  }
  return d.out;
}

}  // namespace blv::testsupport
