// The money side of the view: allowances, totals, VAT table, payment, terms, cash discount,
// delivery and the EPC payment code.
#include <string>

#include "base/base64.h"
#include "base/text.h"
#include "codes/codes.h"
#include "render/giro.h"
#include "render/view.h"

namespace blv::render {

namespace {

using internal::addRow;
using internal::blank;
using internal::joined;

// A stated reason wins over the code's text. The percentage needs its base amount to be shown,
// since the phrase names both. Allowances are negated, charges keep their sign.
void AddAllowances(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  for (const auto& a : doc.DocAllowances) {
    std::string label = blank(a.Reason) ? l.S(codes::AllowanceReason(a.ReasonCode, a.Charge)) : a.Reason;
    if (a.Percent.IsSet() && a.BaseAmount.IsSet()) {
      label += " (" + l.T("%s %% von %s", {num(l, a.Percent, -1), num(l, a.BaseAmount, 2)}) + ")";
    }
    v.Allowances.push_back({std::move(label), num(l, a.Charge ? a.Amount : a.Amount.Neg(), 2), ""});
  }
}

// shortTaxCat returns a message key, so l.S translates it here. Category S adds nothing; E at rate
// 0 reads "USt 0 % (befreit)".
std::string TaxGroupLabel(const i18n::Lang& l, const model::TaxBreakdown& t) {
  std::string label = t.Percent.IsSet() ? l.T("USt %s %%", {num(l, t.Percent, -1)}) : l.S("USt");
  if (!t.Category.empty() && t.Category != "S") label += " (" + l.S(shortTaxCat(t.Category)) + ")";
  return label;
}

// The rows read top down as a calculation, so their order matters: deductions are negated, and
// zero allowances, charges, prepayments and roundings are skipped. The amounts come from the
// document and are not recomputed.
void AddTotals(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  const model::Totals& t = doc.Totals;
  auto money = [&](const model::Dec& d) { return moneyCur(l, d, doc.Currency); };
  auto row = [&](std::string label, const model::Dec& d, bool strong = false) {
    v.Totals.push_back({std::move(label), money(d), strong});
  };

  if (t.LineTotal.IsSet()) row(l.S("Summe Positionen"), t.LineTotal);
  if (t.AllowanceTotal.Sign() != 0) row(l.S("Nachlässe"), t.AllowanceTotal.Neg());
  if (t.ChargeTotal.Sign() != 0) row(l.S("Zuschläge"), t.ChargeTotal);
  if (t.TaxExclusive.IsSet() && t.TaxExclusive.Cmp(t.LineTotal) != 0) row(l.S("Nettobetrag"), t.TaxExclusive);
  for (const auto& g : doc.Taxes) {
    if (g.Tax.IsSet()) row(TaxGroupLabel(l, g), g.Tax);
  }
  // The fallback for a document without tax groups; beside them the total would show the same tax
  // twice.
  if (doc.Taxes.empty() && t.TaxTotal.IsSet()) row(l.S("Umsatzsteuer"), t.TaxTotal);
  if (t.TaxInclusive.IsSet()) row(l.S("Gesamtbetrag"), t.TaxInclusive, true);
  if (t.Prepaid.Sign() != 0) row(l.S("Bereits gezahlt"), t.Prepaid.Neg());
  if (t.Rounding.Sign() != 0) row(l.S("Rundung"), t.Rounding);
  // With 119 inclusive and 19 prepaid, the payable 100 gets its row; where both amounts agree, the
  // total above suffices.
  if (t.Payable.IsSet() && (!t.TaxInclusive.IsSet() || t.Payable.Cmp(t.TaxInclusive) != 0)) {
    row(l.S(doc.Kind == model::Kind::Quotation ? MsgKey("Angebotssumme") : MsgKey("Zahlbetrag")), t.Payable, true);
  }
}

void AddTaxTable(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  for (const auto& g : doc.Taxes) {
    v.Taxes.push_back({pct(l, g.Percent), l.S(codes::TaxCategory(g.Category)), num(l, g.Taxable, 2), num(l, g.Tax, 2)});
    if (g.ExemptionText.empty() && g.ExemptionCode.empty()) continue;
    // Text alone leaves a trailing space and a code alone a leading one; TrimSpace removes either.
    std::string note = g.ExemptionText + " ";
    if (!g.ExemptionCode.empty()) note += "(" + g.ExemptionCode + ")";
    v.TaxNotes.emplace_back(TrimSpace(note));
  }
}

std::string MeansText(const i18n::Lang& l, const std::string& text, const std::string& code) {
  return blank(text) ? l.S(codes::PaymentMeans(code)) : text;
}

void AddPayment(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  const model::Payment& p = doc.Payment;
  auto& rows = v.Payment;
  if (!p.MeansCode.empty()) addRow(l, rows, MsgKey("Zahlungsart"), MeansText(l, p.MeansText, p.MeansCode));
  addRow(l, rows, MsgKey("Kontoinhaber"), p.AccountName);
  // The labels IBAN and BIC go in untranslated, bypassing addRow, hence the blank check of their
  // own.
  if (!blank(p.IBAN)) rows.push_back({"IBAN", formatIBAN(p.IBAN), ""});
  if (!blank(p.BIC)) rows.push_back({"BIC", p.BIC, ""});
  addRow(l, rows, MsgKey("Bank"), p.BankName);
  addRow(l, rows, MsgKey("Verwendungszweck"), p.Remittance);
  // The debit account and creditor ID appear only together with a mandate reference.
  if (!p.MandateRef.empty()) {
    addRow(l, rows, MsgKey("Mandatsreferenz"), p.MandateRef);
    addRow(l, rows, MsgKey("Belastetes Konto"), formatIBAN(p.DebitIBAN));
    addRow(l, rows, MsgKey("Gläubiger-ID"), p.CreditorID);
  }
  addRow(l, rows, MsgKey("Karte"), p.CardInfo);
  for (const auto& alt : p.Alternatives) {
    addRow(l, rows, MsgKey("Alternativ"),
           joined(nonEmpty({MeansText(l, alt.MeansText, alt.MeansCode), formatIBAN(alt.IBAN), alt.BIC, alt.AccountName}),
                  ", "));
  }

  if (!p.TermsText.empty()) {
    std::string_view rest = p.TermsText;
    for (;;) {
      // Empty lines are kept as entries. On the last piece nl is npos and substr takes the rest;
      // the break must precede remove_prefix, because npos + 1 wraps to 0 and the loop would never
      // end.
      const std::size_t nl = rest.find('\n');
      v.Terms.push_back(locValue(l, rest.substr(0, nl)));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  static const model::Dec hundred = model::MustDec("100");
  const model::Dec& defaultBase = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  for (const auto& s : p.Skonto) {
    const model::Dec& base = s.Base.IsSet() ? s.Base : defaultBase;
    // Multiplying first leaves a single rounding: 2 percent of 1000 gives 2000 / 100 = 20.00, and
    // 980.00 remains to pay. An entry's own base takes precedence over defaultBase.
    const model::Dec discount = base.Mul(s.Percent).DivRound(hundred, 2);
    std::string sentence = l.T("%s %% Skonto bei Zahlung innerhalb von %d Tagen", {num(l, s.Percent, -1), s.Days});
    // The deadline counts from the issue date: 5 February plus 14 days gives 19 February. Without
    // an issue date or with zero days it is left out.
    if (doc.IssueDate.IsSet() && s.Days > 0) {
      sentence += " (" + l.T("bis %s", {date(l, doc.IssueDate.AddDays(s.Days))}) + ")";
    }
    if (discount.IsSet()) {
      sentence += ": " + l.T("Abzug %s, Zahlbetrag %s",
                             {moneyCur(l, discount, doc.Currency), moneyCur(l, base.Sub(discount), doc.Currency)});
    }
    v.Skonto.push_back(std::move(sentence));
  }
}

void AddDelivery(view& v, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  const model::Delivery& d = doc.Delivery;
  std::vector<std::string> address = {d.PartyName};
  for (auto& a : addressLines(v.L, d.Address)) address.push_back(std::move(a));
  addRow(l, v.Delivery, MsgKey("Lieferanschrift"), joined(nonEmpty(address), ", "), "BG-15");
  // Where the document has its own delivery date this row is left out, except on a despatch
  // advice.
  if (doc.Kind == model::Kind::DespatchAdvice || !doc.DeliveryDate.IsSet()) {
    addRow(l, v.Delivery, MsgKey("Liefertermin"), date(l, d.Date));
  }
  addRow(l, v.Delivery, MsgKey("Sendungsnummer"), d.ShipmentID);
  addRow(l, v.Delivery, MsgKey("Bruttogewicht"), d.GrossWeight);
  addRow(l, v.Delivery, MsgKey("Packstücke"), d.PackageCount);
  addRow(l, v.Delivery, MsgKey("Lieferbedingungen"), d.Terms);
}

}  // namespace

// The result is an untranslated message key or, for other codes, the code itself; TaxGroupLabel
// passes it through l.S.
std::string shortTaxCat(std::string_view code) {
  if (code == "E") return MsgKey("befreit");
  if (code == "G") return MsgKey("Export");
  if (code == "K") return MsgKey("innergem.");
  if (code == "O") return MsgKey("nicht steuerbar");
  if (code == "Z") return MsgKey("Nullsatz");
  if (code == "AE") return MsgKey("Reverse Charge");
  return std::string(code);
}

namespace internal {

// v.L and v.HasPrices must be set before the call. Payment, delivery and allowances are added even
// without prices; totals and the tax table are not.
void addMoney(view& v, const model::Document& doc, const Options& opt) {
  AddAllowances(v, doc);
  if (v.HasPrices) {
    AddTotals(v, doc);
    AddTaxTable(v, doc);
  }
  AddPayment(v, doc);
  AddDelivery(v, doc);
  if (opt.GiroCode) {
    if (auto png = giroOf(doc)) {
      // The text must be encoded before the next line moves the bytes out of png. Without a result
      // from giroOf both fields stay untouched.
      v.GiroCode.Text = "data:image/png;base64," + EncodeBase64(*png);
      v.giroPNG = std::move(*png);
    }
  }
}

}  // namespace internal

}  // namespace blv::render
