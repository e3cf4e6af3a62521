/*
 * Tests the read values of one document against business rules and appends a translated finding
 * for each breach. Run builds a checker around the document and calls its rule groups in a fixed
 * order, which is also the order of the findings; a despatch advice skips the two groups that
 * calculate amounts. The groups share the document and the UI language, and report through one
 * helper, add. Amounts are compared with a tolerance of one cent; identifiers are tested with
 * blanks removed and letters upper-cased, while messages quote them as given.
 */
#include "check/check.h"

#include <re2/re2.h>

#include <string>
#include <utility>
#include <vector>

#include "check/internal.h"
#include "i18n/i18n.h"

namespace blv::check {

namespace {

using model::Dec;
using model::Document;
using model::Kind;
using model::Severity;

// Tolerance of every amount comparison.
const Dec& tolerance() {
  // Inclusive: 100.01 against 100.00 passes, 100.02 is reported.
  static const Dec tol = model::MustDec("0.01");
  return tol;
}

const RE2& bicPattern() {
  // Eight or eleven characters: the last group is three long or absent, so COBADEFF passes and
  // COBADEFF1 does not. Lower case fails, so the caller cleans the text with blanklessUpper first.
  static const RE2 re("^[A-Z]{6}[A-Z0-9]{2}([A-Z0-9]{3})?$");
  return re;
}

const RE2& vatPattern() {
  static const RE2 re("^[A-Z]{2}[0-9A-Z+*.]{2,13}$");
  return re;
}

const RE2& germanVATPattern() {
  static const RE2 re("^DE[0-9]{9}$");
  return re;
}

// s without blanks (U+0020 only), ASCII letters upper-cased; other bytes stay as they are so that
// letters outside A to Z never turn into ones inside.
std::string blanklessUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A tab or line break stays in the text and makes the later pattern or IBAN test fail.
    if (c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Case-sensitive: "urn:XRechnung_3.0" does not contain "xrechnung" and so gets none of the
// XRechnung rules.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

class checker {
 public:
  explicit checker(Document& doc) : doc_(doc), lang_(i18n::UI()) {}

  void required();
  void arithmetic();
  void lines();
  void payment();
  void version();

 private:
  // Appends a finding with the translated message; format is a catalogue key.
  void add(Severity sev, const char* rule, const char* format, const std::vector<i18n::Arg>& args = {});
  // "Pflichtangabe fehlt: %s." with the translated label.
  void missing(const char* rule, const char* label);
  // Reports an error unless computed and stated differ by at most the tolerance (unset counts as
  // zero); format takes the two amounts in this order.
  void equal(const Dec& computed, const Dec& stated, const char* rule, const char* format);

  Document& doc_;
  const i18n::Lang& lang_;
};

void checker::add(Severity sev, const char* rule, const char* format, const std::vector<i18n::Arg>& args) {
  // Path stays empty and Line zero because the rules look at read values, not at places in the
  // source.
  doc_.Add(model::Finding{.Severity = sev, .Rule = rule, .Message = lang_.T(format, args), .Path = {}, .Line = 0});
}

void checker::missing(const char* rule, const char* label) {
  add(Severity::Error, rule, MsgKey("Pflichtangabe fehlt: %s."), {lang_.T(label)});
}

void checker::equal(const Dec& computed, const Dec& stated, const char* rule, const char* format) {
  if (computed.AbsDiffLE(stated, tolerance())) return;
  add(Severity::Error, rule, format, {internal::money(computed), internal::money(stated)});
}

// Goes from general to special: fields needed whatever the kind, then rules for quotations and
// despatch advices, then, for invoices and credit notes alone, the invoice fields, the XRechnung
// fields and the lines. Texts are tested only for emptiness, so a number made of one blank counts
// as present.
void checker::required() {
  const Document& d = doc_;
  if (d.Number.empty()) missing("BR-02", MsgKey("Belegnummer"));
  if (!d.IssueDate.IsSet()) missing("BR-03", MsgKey("Belegdatum"));
  if (d.Seller.Name.empty()) missing("BR-06", MsgKey("Name des Verkäufers bzw. Lieferanten"));
  if (d.Buyer.Name.empty()) missing("BR-07", MsgKey("Name des Käufers bzw. Empfängers"));
  if (d.Lines.empty()) missing("BR-16", MsgKey("mindestens eine Position"));

  // The comparison is strict: a quotation valid until its own issue day is not reported.
  if (d.Kind == Kind::Quotation && d.ValidUntil.IsSet() && d.IssueDate.IsSet() &&
      d.ValidUntil.Time() < d.IssueDate.Time()) {
    add(Severity::Warning, "BLV-QUOT",
        MsgKey("Das Angebot ist laut Gültigkeitsdatum %s schon vor dem Angebotsdatum abgelaufen."),
        {lang_.Date(d.ValidUntil.Time(), d.ValidUntil.Offset())});
  }
  if (d.Kind == Kind::DespatchAdvice) {
    for (const model::Line* l : d.AllLines()) {
      if (!l->Quantity.IsSet()) {
        add(Severity::Warning, "BLV-DESP", MsgKey("Position %s hat keine gelieferte Menge."), {l->ID});
      }
    }
  }
  if (d.Kind != Kind::Invoice && d.Kind != Kind::CreditNote) return;

  if (d.Currency.empty()) missing("BR-05", MsgKey("Währung"));
  if (d.Seller.Address.Country.empty()) missing("BR-09", MsgKey("Land des Verkäufers"));
  if (d.Buyer.Address.Country.empty()) missing("BR-11", MsgKey("Land des Käufers"));
  if (!d.Totals.Payable.IsSet()) missing("BR-15", MsgKey("fälliger Zahlbetrag"));
  // Any seller identifier, legal registration or tax identifier meets the rule.
  if (d.Seller.IDs.empty() && d.Seller.LegalID.empty() && d.Seller.VATID.empty() && d.Seller.TaxNumber.empty() &&
      d.TaxRep.VATID.empty()) {
    missing("BR-CO-26", MsgKey("USt-IdNr. oder Steuernummer des Verkäufers"));
  }
  // Matches any version number, so a document of version 2.3 gets these demands as well as the
  // warning from version().
  if (contains(d.Version, "xrechnung")) {
    if (d.BuyerReference.empty()) missing("BR-DE-15", MsgKey("Käuferreferenz bzw. Leitweg-ID (BT-10)"));
    if (!d.Seller.Contact.IsSet()) missing("BR-DE-2", MsgKey("Ansprechpartner des Verkäufers"));
    if (d.Payment.MeansCode.empty()) missing("BR-DE-1", MsgKey("Zahlungsart"));
    if (d.Seller.ElectronicAddr.empty()) {
      add(Severity::Warning, "BT-34",
          MsgKey("Die elektronische Adresse des Verkäufers (BT-34) fehlt; seit XRechnung 3.0 ist sie Pflicht."));
    }
    if (d.Buyer.ElectronicAddr.empty()) {
      add(Severity::Warning, "BT-49",
          MsgKey("Die elektronische Adresse des Käufers (BT-49) fehlt; seit XRechnung 3.0 ist sie Pflicht."));
    }
  }
  for (const model::Line* l : d.AllLines()) {
    if (l->Name.empty() && l->Description.empty()) {
      add(Severity::Error, "BR-25", MsgKey("Position %s hat keine Bezeichnung."), {l->ID});
    }
    // A line with sub-lines may go without a quantity; the sub-lines are tested themselves.
    if (!l->Quantity.IsSet() && l->Sub.empty()) {
      add(Severity::Error, "BR-22", MsgKey("Position %s hat keine Menge."), {l->ID});
    }
  }
}

void checker::arithmetic() {
  const model::Totals& t = doc_.Totals;
  // Without a stated line total nothing below is tested, not even the tax per rate.
  if (!t.LineTotal.IsSet()) return;

  Dec lineSum, allowanceSum, chargeSum, taxSum;
  // Top-level lines only: a parent of 100 with sub-lines of 60 and 40 adds 100, not 200.
  for (const model::Line& l : doc_.Lines) lineSum = lineSum.Add(l.NetAmount);
  for (const model::AllowanceCharge& a : doc_.DocAllowances) {
    Dec& sum = a.Charge ? chargeSum : allowanceSum;
    sum = sum.Add(a.Amount);
  }
  for (const model::TaxBreakdown& tax : doc_.Taxes) taxSum = taxSum.Add(tax.Tax);

  equal(lineSum, t.LineTotal, "BR-CO-10", MsgKey("Die Summe der Positionen ergibt %s, angegeben sind %s."));
  // One side is enough: an allowance of 5.00 without a stated total is reported as 5,00 against
  // 0,00.
  if (t.AllowanceTotal.IsSet() || allowanceSum.IsSet()) {
    equal(allowanceSum, t.AllowanceTotal, "BR-CO-11", MsgKey("Die Summe der Nachlässe ergibt %s, angegeben sind %s."));
  }
  if (t.ChargeTotal.IsSet() || chargeSum.IsSet()) {
    equal(chargeSum, t.ChargeTotal, "BR-CO-12", MsgKey("Die Summe der Zuschläge ergibt %s, angegeben sind %s."));
  }
  if (t.TaxExclusive.IsSet()) {
    // Works on the stated totals instead of the sums above, so one wrong sum does not set off this
    // rule too. 100 - 10 + 5 gives 95.
    equal(t.LineTotal.Sub(t.AllowanceTotal).Add(t.ChargeTotal), t.TaxExclusive, "BR-CO-13",
          MsgKey("Positionen minus Nachlässe plus Zuschläge ergeben %s, als Nettobetrag angegeben sind %s."));
  }
  if (!doc_.Taxes.empty() && t.TaxTotal.IsSet()) {
    equal(taxSum, t.TaxTotal, "BR-CO-14",
          MsgKey("Die Steuerbeträge je Steuersatz ergeben %s, als Steuer gesamt angegeben sind %s."));
  }
  static const Dec hundred = model::MustDec("100");
  for (const model::TaxBreakdown& tax : doc_.Taxes) {
    if (!tax.Percent.IsSet() || !tax.Taxable.IsSet() || !tax.Tax.IsSet()) continue;
    // 100.00 at 19 % gives 19.00; with the tolerance 18.99 passes and 18.98 is reported.
    Dec expected = tax.Taxable.Mul(tax.Percent).DivRound(hundred, 2);
    if (expected.AbsDiffLE(tax.Tax, tolerance())) continue;
    add(Severity::Warning, "BR-S-09", MsgKey("Steuer für %s %% auf %s müsste %s betragen, angegeben sind %s."),
        {lang_.Num(tax.Percent.FormatDE(-1)), internal::money(tax.Taxable), internal::money(expected),
         internal::money(tax.Tax)});
  }
  if (t.TaxInclusive.IsSet() && t.TaxExclusive.IsSet()) {
    equal(t.TaxExclusive.Add(t.TaxTotal), t.TaxInclusive, "BR-CO-15",
          MsgKey("Netto plus Steuer ergibt %s, als Bruttobetrag angegeben sind %s."));
  }
  if (t.Payable.IsSet() && t.TaxInclusive.IsSet()) {
    // 119.00 - 19.00 + 0.40 gives 100.40.
    equal(t.TaxInclusive.Sub(t.Prepaid).Add(t.Rounding), t.Payable, "BR-CO-16",
          MsgKey("Brutto minus Vorauszahlungen ergibt %s, als Zahlbetrag angegeben sind %s."));
  }
}

// Quantity × price per price base, rounded to cents, then the line's allowances and charges in
// order; a percentage applies to the running value.
Dec expectedLineNet(const model::Line& l) {
  static const Dec one = model::MustDec("1");
  static const Dec hundred = model::MustDec("100");
  // A base of zero would mean a division by zero, so it counts as one, like an unset base. A
  // negative base is kept: 2 × 10 / -1 gives -20.
  const Dec& base = l.PriceBaseQty.IsSet() && l.PriceBaseQty.Sign() != 0 ? l.PriceBaseQty : one;
  // 250 pieces at 1.99 per 100 give 4.975, rounded to 4.98 before the first allowance.
  Dec value = l.Quantity.Mul(l.Price).DivRound(base, 2);
  for (const model::AllowanceCharge& a : l.Allowances) {
    Dec amount;
    // A stated amount wins over a percentage in the same entry: 100 with 5 and 50 % becomes 95.
    if (a.Amount.IsSet()) {
      amount = a.Amount;
    } else if (a.Percent.IsSet()) {
      // Two allowances of 10 % on 29.97 take off 3.00 and then 2.70 of the remaining 26.97,
      // leaving 24.27.
      amount = value.Mul(a.Percent).DivRound(hundred, 2);
    } else {
      continue;
    }
    value = a.Charge ? value.Add(amount) : value.Sub(amount);
  }
  return value;
}

void checker::lines() {
  for (const model::Line* l : std::as_const(doc_).AllLines()) {
    if (!l->Quantity.IsSet() || !l->Price.IsSet() || !l->NetAmount.IsSet() || !l->Sub.empty()) continue;
    Dec expected = expectedLineNet(*l);
    if (expected.AbsDiffLE(l->NetAmount, tolerance())) continue;
    add(Severity::Warning, "BR-LINE", MsgKey("Position %s: Menge × Preis ergibt %s, angegeben sind %s."),
        {l->ID, internal::money(expected), internal::money(l->NetAmount)});
  }
}

void checker::payment() {
  const model::Payment& p = doc_.Payment;
  if (!p.IBAN.empty() && !ValidIBAN(p.IBAN)) {
    add(Severity::Error, "BLV-IBAN",
        MsgKey("Die IBAN %s ist ungültig (Prüfziffer falsch). Bitte vor der Zahlung beim Lieferanten nachfragen."),
        {p.IBAN});
  }
  if (!p.BIC.empty() && !RE2::FullMatch(blanklessUpper(p.BIC), bicPattern())) {
    add(Severity::Note, "BLV-BIC", MsgKey("Die BIC %s hat ein ungewöhnliches Format."), {p.BIC});
  }
  if (!doc_.Seller.VATID.empty() && !internal::looksLikeVATID(doc_.Seller.VATID)) {
    add(Severity::Warning, "BLV-VAT", MsgKey("Die USt-IdNr. des Verkäufers „%s“ hat kein gültiges Format."),
        {doc_.Seller.VATID});
  }
}

// The order of the tests matters: "xrechnung_" is also part of the two longer texts, so it comes
// last and catches the rest, such as xrechnung_3.1. A version without it, such as "2.1", gives no
// finding.
void checker::version() {
  const std::string& v = doc_.Version;
  if (contains(v, "xrechnung_3.0")) return;
  if (contains(v, "xrechnung_2.")) {
    add(Severity::Warning, "BLV-VER",
        MsgKey("Der Beleg verwendet die veraltete XRechnung-Version 2.x; aktuell ist 3.0."));
  } else if (contains(v, "xrechnung_")) {
    add(Severity::Note, "BLV-VER",
        MsgKey("Unbekannte XRechnung-Version „%s“; die Darstellung erfolgt nach Version 3.0."), {v});
  }
}

}  // namespace

namespace internal {

bool looksLikeVATID(std::string_view id) {
  std::string s = blanklessUpper(id);
  // German IDs must not fall through to the general pattern, which would accept DE12345678 with
  // its eight digits.
  if (s.starts_with("DE")) return RE2::FullMatch(s, germanVATPattern());
  return RE2::FullMatch(s, vatPattern());
}

std::string money(const Dec& d) {
  const i18n::Lang& lang = i18n::UI();
  // Num turns the German notation into that of the UI language: 1.234,50 becomes 1,234.50 in
  // English.
  return lang.Num(d.IsSet() ? d.FormatDE(2) : "0,00");
}

}  // namespace internal

bool ValidIBAN(std::string_view iban) {
  std::string s = blanklessUpper(iban);
  // Has to come before the substr calls, as substr(4) throws on fewer than four characters.
  if (s.size() < 15 || s.size() > 34) return false;
  std::string rotated = s.substr(4) + s.substr(0, 4);
  std::string digits;
  for (char c : rotated) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c >= 'A' && c <= 'Z') {
      // A becomes 10 and Z becomes 35, so a leading DE89, moved to the end, is read as 131489.
      digits += std::to_string(c - 'A' + 10);
    } else {
      return false;
    }
  }
  // Only digits by now, so the decimal reader gives the integer.
  auto n = model::ParseDec(digits);
  // 34 characters can give up to 68 digits, far beyond a 64-bit integer, so the remainder is taken
  // on the decimal's own integer. DE89370400440532013000 becomes 370400440532013000131489, which
  // leaves 1.
  return n && n->Unscaled() % 97 == 1;
}

void Run(Document& doc) {
  checker c(doc);
  c.required();
  // Totals and line nets of a despatch advice are not tested even when they are present.
  if (doc.Kind != Kind::DespatchAdvice) {
    c.arithmetic();
    c.lines();
  }
  c.payment();
  c.version();
}

}  // namespace blv::check
