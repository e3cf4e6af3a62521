// The money side of the view: allowances, totals, VAT table, payment, terms, cash discount,
// delivery and the payment code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "render/view.h"
#include "render/view_test_print.h"
#include "testsupport/doc_builder.h"

namespace blv::render {
namespace {

using testsupport::Company;
using testsupport::Day;
using testsupport::DocBuilder;
using testsupport::Item;
using testsupport::Num;
using Strings = std::vector<std::string>;
using Rows = std::vector<totalRow>;

// Sets the language and leaves the other options at their defaults. A test that needs more, such
// as the payment code, sets it on the returned value.
Options In(const std::string& lang) {
  Options o;
  o.Lang = lang;
  return o;
}

// Lines of 600 at 19 % and 400 at 7 %.
DocBuilder TwoRates(model::Kind kind = model::Kind::Invoice) {
  // The builder is handed back before Totalled() is called, so a caller can still add allowances
  // that the totals and VAT groups must take into account.
  DocBuilder b(kind);
  b.Number("R-1").Line(Item("1", "Beratung", "6", "HUR", "100", "19")).Line(Item("2", "Buch", "4", "H87", "100", "7"));
  return b;
}

// Fills a VAT group by hand, so a test can give it values that no line would produce. An empty
// string for the percent or the tax stands for a missing amount, which the view treats differently
// from zero.
model::TaxBreakdown Group(const char* cat, const char* pct, const char* base, const char* tax) {
  model::TaxBreakdown t;
  t.Category = cat;
  t.Percent = Num(pct);
  t.Taxable = Num(base);
  t.Tax = Num(tax);
  return t;
}

// The two groups are taxed apart: 600 at 19 % gives 114, 400 at 7 % gives 28, and 1000 + 142 makes
// the total of 1142.
TEST(ViewTotals, PlainInvoiceShowsLinesVatGroupsAndTotal) {
  view v = newView(TwoRates().Totalled().Build(), In("de"));
  const Rows want = {
      {"Summe Positionen", "1.000,00 EUR", false},
      {"USt 19 %", "114,00 EUR", false},
      {"USt 7 %", "28,00 EUR", false},
      {"Gesamtbetrag", "1.142,00 EUR", true},
  };
  EXPECT_EQ(v.Totals, want) << "no net row when the net equals the line total; no payable row when it equals the total";
}

// Follows one document through the full chain of rows. Net is 1000 - 50 + 10 = 960. Allowance and
// charge both fall into the 19 % group, which shrinks to 560 and gives 106.40 tax, while the 7 %
// group stays at 28. The total is 960 + 134.40 = 1094.40, and 100 prepaid plus one cent of
// rounding leave 994.41.
TEST(ViewTotals, AllowancesChargesPrepaidAndRounding) {
  model::Document doc = TwoRates()
                            .DocAllowance(testsupport::Allowance(false, "50", "Treuerabatt"))
                            .DocAllowance(testsupport::Allowance(true, "10", "Versand"))
                            .Totalled("100")
                            .Build();
  // The rounding comes in after Totalled() has done its sums, so the payable amount has to be
  // moved by the same cent, from 994.40 to 994.41. Without that step the rounding row and the last
  // row would contradict each other.
  doc.Totals.Rounding = Num("0.01");
  doc.Totals.Payable = doc.Totals.Payable.Add(doc.Totals.Rounding);
  // Allowances and the prepaid amount are stored as positive numbers and get their sign in the
  // view. The sign is the typographic minus, not the ASCII hyphen, so an expectation typed with a
  // hyphen would fail.
  const Rows de = {
      {"Summe Positionen", "1.000,00 EUR", false},
      {"Nachlässe", "−50,00 EUR", false},
      {"Zuschläge", "10,00 EUR", false},
      {"Nettobetrag", "960,00 EUR", false},
      {"USt 19 %", "106,40 EUR", false},
      {"USt 7 %", "28,00 EUR", false},
      {"Gesamtbetrag", "1.094,40 EUR", true},
      {"Bereits gezahlt", "−100,00 EUR", false},
      {"Rundung", "0,01 EUR", false},
      {"Zahlbetrag", "994,41 EUR", true},
  };
  EXPECT_EQ(newView(doc, In("de")).Totals, de);

  // The same document in English: the order of rows and the amounts must not change, while labels,
  // separators and the space before the percent sign follow the language.
  const Rows en = {
      {"Total of lines", "1,000.00 EUR", false},
      {"Allowances", "−50.00 EUR", false},
      {"Charges", "10.00 EUR", false},
      {"Net amount", "960.00 EUR", false},
      {"VAT 19%", "106.40 EUR", false},
      {"VAT 7%", "28.00 EUR", false},
      {"Total amount", "1,094.40 EUR", true},
      {"Already paid", "−100.00 EUR", false},
      {"Rounding", "0.01 EUR", false},
      {"Amount due", "994.41 EUR", true},
  };
  EXPECT_EQ(newView(doc, In("en")).Totals, en);
}

// With all amounts at zero, the line total, the VAT group and the total still get their rows.
// Allowances, charges, prepaid and rounding disappear at zero, and the net and payable rows
// disappear because they repeat an amount already shown.
TEST(ViewTotals, ZeroAmountsKeepTheRowsWithoutANotZeroCondition) {
  model::Document doc = DocBuilder().Build();
  // Without a currency the amount stands alone, with no trailing blank where the code would be.
  doc.Currency = "";
  doc.Totals.LineTotal = Num("0");
  // 0 and 0.00 are mixed on purpose of the comparison: net 0.00 against line total 0, and payable
  // 0.00 against total 0, must count as equal by value, not by their written form.
  doc.Totals.AllowanceTotal = Num("0.00");
  doc.Totals.ChargeTotal = Num("0");
  doc.Totals.TaxExclusive = Num("0.00");
  doc.Totals.TaxInclusive = Num("0");
  doc.Totals.Prepaid = Num("0");
  doc.Totals.Rounding = Num("0");
  doc.Totals.Payable = Num("0.00");
  doc.Taxes = {Group("E", "0", "0", "0")};
  const Rows want = {{"Summe Positionen", "0,00", false}, {"USt 0 % (befreit)", "0,00", false}, {"Gesamtbetrag", "0,00", true}};
  EXPECT_EQ(newView(doc, In("de")).Totals, want);
}

// A quotation names its payable row differently from an invoice. The amount is 1142 less the 42
// prepaid, so 1100, and the row comes last in both languages.
TEST(ViewTotals, QuotationPayableRowAndMissingTotal) {
  model::Document doc = TwoRates(model::Kind::Quotation).Totalled("42").Build();
  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Totals.back(), (totalRow{"Angebotssumme", "1.100,00 EUR", true}));
  EXPECT_EQ(newView(doc, In("en")).Totals.back(), (totalRow{"Quotation total", "1,100.00 EUR", true}));

  // Clearing these two after the build leaves the payable amount at the 1100 worked out earlier.
  // The row must show that stored amount, even though nothing above it explains the difference
  // from 1142 any more.
  doc.Totals.TaxInclusive = {};
  doc.Totals.Prepaid = {};
  const Rows rest = {{"Summe Positionen", "1.000,00 EUR", false},
                     {"USt 19 %", "114,00 EUR", false},
                     {"USt 7 %", "28,00 EUR", false},
                     {"Angebotssumme", "1.100,00 EUR", true}};
  EXPECT_EQ(newView(doc, In("de")).Totals, rest) << "payable alone without a tax-inclusive total";
}

// The tax total is a fallback: it gets a row with a general label when the document has no VAT
// groups to list.
TEST(ViewTotals, TaxTotalWithoutGroups) {
  model::Document doc = DocBuilder().Build();
  doc.Totals.TaxTotal = Num("19");
  doc.Totals.TaxInclusive = Num("119");
  const Rows want = {{"Umsatzsteuer", "19,00 EUR", false}, {"Gesamtbetrag", "119,00 EUR", true}};
  EXPECT_EQ(newView(doc, In("de")).Totals, want);

  // The mere existence of a group switches the fallback off. This group has no tax amount and so
  // gives no row either, which leaves the total as the single row although the tax total of 19 is
  // still set.
  doc.Taxes = {Group("S", "19", "100", "")};
  EXPECT_EQ(newView(doc, In("de")).Totals, (Rows{{"Gesamtbetrag", "119,00 EUR", true}}))
      << "a group without tax amount gives no row, and groups exist";
}

// One VAT group with the texts it must produce in the two places where the view shows it: the
// label among the totals, with a short category name, and the row of the VAT table, with the long
// one.
struct GroupCase {
  model::TaxBreakdown group;
  const char* lang;
  const char* totalLabel;
  // Percent, category text, taxable amount and tax, in this order. The amounts in this table carry
  // no currency, unlike those in the totals.
  taxRow row;
};

class VatGroup : public ::testing::TestWithParam<GroupCase> {};

// The document holds nothing but the group under test, so the single totals row must come from it.
TEST_P(VatGroup, TotalsLabelAndTableRow) {
  const auto& c = GetParam();
  model::Document doc = DocBuilder().Build();
  doc.Taxes = {c.group};
  view v = newView(doc, In(c.lang));
  // The size is asserted, not just expected, because the index access that follows would run past
  // the end of an empty list.
  ASSERT_EQ(v.Totals.size(), 1u);
  EXPECT_EQ(v.Totals[0].Label, c.totalLabel);
  ASSERT_EQ(v.Taxes.size(), 1u);
  EXPECT_EQ(v.Taxes[0], c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VatGroup,
    ::testing::Values(
        GroupCase{Group("S", "19.00", "1000", "190"), "de", "USt 19 %", {"19 %", "Normalsatz", "1.000,00", "190,00"}},
        GroupCase{Group("S", "19.00", "1000", "190"), "en", "VAT 19%", {"19%", "standard rate", "1,000.00", "190.00"}},
        GroupCase{Group("AE", "0", "500", "0"), "de", "USt 0 % (Reverse Charge)",
                  {"0 %", "Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)", "500,00", "0,00"}},
        GroupCase{Group("AE", "0", "500", "0"), "en", "VAT 0% (reverse charge)",
                  {"0%", "VAT liability of the recipient (reverse charge)", "500.00", "0.00"}},
        GroupCase{Group("K", "", "10", "0"), "de", "USt (innergem.)", {"", "innergemeinschaftliche Lieferung", "10,00", "0,00"}},
        GroupCase{Group("L", "7", "10", "0.70"), "de", "USt 7 % (L)", {"7 %", "IGIC (Kanaren)", "10,00", "0,70"}},
        GroupCase{Group("", "7.5", "10", "0.75"), "de", "USt 7,5 %", {"7,5 %", "", "10,00", "0,75"}}));

// A code without a short name comes back unchanged, as M does. The lookup respects case: AE is
// translated, but ae is treated as unknown.
TEST(ShortTaxCat, KnownCodesAndOthers) {
  const std::pair<const char*, const char*> cases[] = {
      {"E", "befreit"}, {"G", "Export"},         {"K", "innergem."}, {"O", "nicht steuerbar"},
      {"Z", "Nullsatz"}, {"AE", "Reverse Charge"}, {"M", "M"},        {"ae", "ae"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(shortTaxCat(code), text);
}

// Notes keep the order of the groups, but a group without text or code adds none, so four groups
// give three notes and the two lists can't be matched by index.
TEST(ViewTaxes, ExemptionNotesFollowTheirGroups) {
  model::Document doc = DocBuilder().Build();
  doc.Taxes = {Group("S", "19", "100", "19"), Group("E", "0", "50", "0"), Group("AE", "0", "10", "0"),
               Group("O", "0", "5", "0")};
  // Text and code together give the text with the code in brackets; the next group has a code
  // alone and shows just the bracket.
  doc.Taxes[1].ExemptionText = "Steuerfrei nach § 4 Nr. 11 UStG";
  doc.Taxes[1].ExemptionCode = "VATEX-EU-132";
  doc.Taxes[2].ExemptionCode = "VATEX-EU-AE";
  // The blanks around this text must not reach the note.
  doc.Taxes[3].ExemptionText = " Nicht steuerbar ";
  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Taxes.size(), 4u);
  EXPECT_EQ(v.TaxNotes,
            (Strings{"Steuerfrei nach § 4 Nr. 11 UStG (VATEX-EU-132)", "(VATEX-EU-AE)", "Nicht steuerbar"}));
}

// Amounts belonging to an invoice are held back for this kind, while allowances, payment and
// delivery still appear.
TEST(ViewMoney, DespatchAdviceKeepsAllowancesPaymentAndDelivery) {
  model::Document doc = DocBuilder(model::Kind::DespatchAdvice).Build();
  doc.DocAllowances = {testsupport::Allowance(true, "25", "Verpackung")};
  // The group, its exemption text and the total are filled in so that the empty lists below result
  // from the document's kind and not from missing data.
  doc.Taxes = {Group("E", "0", "10", "0")};
  doc.Taxes[0].ExemptionText = "frei";
  doc.Totals.TaxInclusive = Num("10");
  doc.Payment.MeansCode = "30";
  doc.Delivery.ShipmentID = "SH-1";
  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Totals, Rows{});
  EXPECT_EQ(v.Taxes, std::vector<taxRow>{});
  EXPECT_EQ(v.TaxNotes, Strings{});
  EXPECT_EQ(v.Allowances, (std::vector<kv>{{"Verpackung", "25,00", ""}}));
  EXPECT_EQ(v.Payment, (std::vector<kv>{{"Zahlungsart", "Überweisung", ""}}));
  EXPECT_EQ(v.Delivery, (std::vector<kv>{{"Sendungsnummer", "SH-1", ""}}));
}

// Checks which source names an allowance or charge: first the written reason, then the name of the
// reason code, then the bare code, and without either a general word. Allowances get a minus,
// charges don't.
TEST(ViewAllowances, LabelFromReasonOrCodeWithPercentOfBase) {
  // Empty strings for percent and base mean that the amount is missing, so each case can leave out
  // one or both of them.
  auto ac = [](bool charge, const char* amount, const char* reason, const char* code, const char* pct,
               const char* base) {
    model::AllowanceCharge a = testsupport::Allowance(charge, amount, reason);
    a.ReasonCode = code;
    a.Percent = Num(pct);
    a.BaseAmount = Num(base);
    return a;
  };
  model::Document doc = DocBuilder().Build();
  // The bracket needs both percent and base. The first entry has 10 and 200 and shows them; the
  // third has just a base, the fourth just a percent, and both stay without a bracket. The reason
  // of the last entry is a single blank, which counts as empty, so its unknown code X1 becomes the
  // label.
  doc.DocAllowances = {ac(false, "20", "", "95", "10", "200"), ac(false, "5", "", "", "", ""),
                       ac(true, "7.5", "", "FC", "", "100"), ac(true, "1", "Mindermengenzuschlag", "ZZZ", "2", ""),
                       ac(false, "3", " ", "X1", "", "")};
  const std::vector<kv> de = {{"Rabatt (10 % von 200,00)", "−20,00", ""},
                              {"Nachlass", "−5,00", ""},
                              {"Frachtkosten", "7,50", ""},
                              {"Mindermengenzuschlag", "1,00", ""},
                              {"X1", "−3,00", ""}};
  EXPECT_EQ(newView(doc, In("de")).Allowances, de);
  EXPECT_EQ(newView(doc, In("en")).Allowances[0], (kv{"Discount (10% of 200.00)", "−20.00", ""}));
}

TEST(ViewPayment, RowsInOrderWithDirectDebitOnlyUnderAMandate) {
  model::Document doc = DocBuilder().Build();
  // A reference into the document, so the changes made through it further down reach the second
  // round of newView calls.
  model::Payment& p = doc.Payment;
  p.MeansCode = "58";
  p.AccountName = "ACME GmbH";
  // An account number already written with blanks, here also in lower case, is shown as it was
  // typed. The numbers without blanks below come out in groups of four.
  p.IBAN = "de02 1203 0000 0000 2020 51";
  p.BIC = "BYLADEM1001";
  p.BankName = "Sparkasse";
  p.Remittance = "R-1";
  // Debited account and creditor are filled in from the start. Their absence from the first list
  // therefore shows that the mandate reference decides about these rows.
  p.DebitIBAN = "DE75512108001245126199";
  p.CreditorID = "DE98ZZZ09999999999";
  p.CardInfo = "**** 1234";
  // An alternative is joined into one row as payment method, IBAN, BIC and holder, with empty
  // parts skipped. The second entry has a text of its own, which replaces the name of its code.
  p.Alternatives = {{"30", "", "AT611904300234573201", "ACME AT", "OPSKATWW"}, {"ZZZ", "Verrechnung mit Gutschrift", "", "", ""}};
  const std::vector<kv> de = {
      {"Zahlungsart", "SEPA-Überweisung", ""},
      {"Kontoinhaber", "ACME GmbH", ""},
      {"IBAN", "de02 1203 0000 0000 2020 51", ""},
      {"BIC", "BYLADEM1001", ""},
      {"Bank", "Sparkasse", ""},
      {"Verwendungszweck", "R-1", ""},
      {"Karte", "**** 1234", ""},
      {"Alternativ", "Überweisung, AT61 1904 3002 3457 3201, OPSKATWW, ACME AT", ""},
      {"Alternativ", "Verrechnung mit Gutschrift", ""},
  };
  EXPECT_EQ(newView(doc, In("de")).Payment, de) << "debit rows need a mandate reference";

  // The mandate reference brings in three rows, placed between the payment reference and the card.
  p.MandateRef = "M-1";
  p.MeansCode = "59";
  // A written text takes the place of the name for code 59 and isn't translated, so it stays
  // German in the English view.
  p.MeansText = "Lastschrift zum 15.";
  const std::vector<kv> en = {
      {"Payment method", "Lastschrift zum 15.", ""},
      {"Account holder", "ACME GmbH", ""},
      {"IBAN", "de02 1203 0000 0000 2020 51", ""},
      {"BIC", "BYLADEM1001", ""},
      {"Bank", "Sparkasse", ""},
      {"Payment reference", "R-1", ""},
      {"Mandate reference", "M-1", ""},
      {"Account debited", "DE75 5121 0800 1245 1261 99", ""},
      {"Creditor ID", "DE98ZZZ09999999999", ""},
      {"Card", "**** 1234", ""},
      {"Alternatively", "Credit transfer, AT61 1904 3002 3457 3201, OPSKATWW, ACME AT", ""},
      {"Alternatively", "Verrechnung mit Gutschrift", ""},
  };
  EXPECT_EQ(newView(doc, In("en")).Payment, en);
}

// A text without a code gives no row at all. With a code, a blank text counts as missing, and a
// code without a known name, such as XX, is shown itself.
TEST(ViewPayment, MeansTextNeedsAMeansCode) {
  model::Document doc = DocBuilder().Build();
  doc.Payment.MeansText = "Bar";
  EXPECT_EQ(newView(doc, In("de")).Payment, std::vector<kv>{});
  doc.Payment.MeansCode = "XX";
  doc.Payment.MeansText = " ";
  EXPECT_EQ(newView(doc, In("de")).Payment, (std::vector<kv>{{"Zahlungsart", "XX", ""}}));
}

// The terms are split at line breaks, and the blank line stays as an empty entry so that the
// paragraphs remain apart. In English the known sentence and the date phrase are translated, while
// the unknown word before the date stays German.
TEST(ViewTerms, OneEntryPerLineInTheDocumentLanguage) {
  model::Document doc = DocBuilder().Build();
  doc.Payment.TermsText = "Zahlbar innerhalb von 30 Tagen netto.\n\nLieferung vom 05.02.2026";
  EXPECT_EQ(newView(doc, In("de")).Terms,
            (Strings{"Zahlbar innerhalb von 30 Tagen netto.", "", "Lieferung vom 05.02.2026"}));
  EXPECT_EQ(newView(doc, In("en")).Terms, (Strings{"Payable within 30 days net.", "", "Lieferung of 5 Feb 2026"}));
  doc.Payment.TermsText = "";
  // An empty text must give no entries, not one empty entry.
  EXPECT_EQ(newView(doc, In("de")).Terms, Strings{});
}

// Leaving out the base makes it a missing amount, so the view has to take one from the document's
// totals.
model::Skonto Term(int64_t days, const char* pct, const char* base = "") {
  return model::Skonto{days, Num(pct), Num(base)};
}

// The date counts from the issue date: 1 March plus 14 days is 15 March. The deduction is 2 % of
// the payable 1000, so 20, which leaves 980.
TEST(ViewSkonto, SentenceWithDateDeductionAndAmountToPay) {
  model::Document doc = DocBuilder().Issued("2025-03-01").Build();
  doc.Totals.Payable = Num("1000");
  doc.Payment.Skonto = {Term(14, "2")};
  EXPECT_EQ(newView(doc, In("de")).Skonto,
            Strings{"2 % Skonto bei Zahlung innerhalb von 14 Tagen (bis 15.03.2025): Abzug 20,00 EUR, Zahlbetrag 980,00 EUR"});
  EXPECT_EQ(newView(doc, In("en")).Skonto,
            Strings{"2% cash discount for payment within 14 days (until 15 Mar 2025): deduction 20.00 EUR, amount due "
                    "980.00 EUR"});
}

TEST(ViewSkonto, BasesDaysAndMissingAmounts) {
  model::Document doc = DocBuilder().Issued("2025-03-01").Build();
  doc.Totals.TaxInclusive = Num("119");
  // Three ways to the amounts. Zero days give no date, and 3 % of 119 is 3.57. The second term
  // brings its own base, so 1.5 % of 50.10 is 0.7515, rounded to 0.75, and the rest of 49.35 is
  // taken from that base as well. In the third, 2.25 % of 119 is 2.6775, rounded up to 2.68, which
  // leaves 116.32.
  doc.Payment.Skonto = {Term(0, "3"), Term(10, "1.5", "50.10"), Term(7, "2.25")};
  const Strings de = {
      "3 % Skonto bei Zahlung innerhalb von 0 Tagen: Abzug 3,57 EUR, Zahlbetrag 115,43 EUR",
      "1,5 % Skonto bei Zahlung innerhalb von 10 Tagen (bis 11.03.2025): Abzug 0,75 EUR, Zahlbetrag 49,35 EUR",
      "2,25 % Skonto bei Zahlung innerhalb von 7 Tagen (bis 08.03.2025): Abzug 2,68 EUR, Zahlbetrag 116,32 EUR",
  };
  EXPECT_EQ(newView(doc, In("de")).Skonto, de) << "tax-inclusive total as base without payable amount";

  // With no total to calculate from and no issue date to count from, the sentence ends after the
  // number of days instead of showing zero amounts or an empty date.
  doc.Totals = {};
  doc.IssueDate = {};
  doc.Payment.Skonto = {Term(14, "2")};
  EXPECT_EQ(newView(doc, In("de")).Skonto, Strings{"2 % Skonto bei Zahlung innerhalb von 14 Tagen"});
}

// The document knows two delivery dates, one of its own and one in the delivery block. They differ
// by a day here, so that each expectation shows which of them was used.
TEST(ViewDelivery, RowsAndWhereTheDeliveryDateStands) {
  model::Document doc = DocBuilder().Build();
  doc.DeliveryDate = Day("2025-02-27");
  doc.Delivery.PartyName = "Lager Nord";
  // Company is used just for its address; the name in the row comes from the delivery party. The
  // country is written out in the language of the view.
  doc.Delivery.Address = Company("", "Industriestr. 5", "1010", "Wien", "AT").Address;
  doc.Delivery.Date = Day("2025-02-28");
  doc.Delivery.ShipmentID = "SH-1";
  doc.Delivery.GrossWeight = "12 kg";
  doc.Delivery.PackageCount = "3";
  doc.Delivery.Terms = "DAP";
  const std::vector<kv> invoice = {
      {"Lieferanschrift", "Lager Nord, Industriestr. 5, 1010 Wien, ÖSTERREICH", "BG-15"},
      {"Sendungsnummer", "SH-1", ""},
      {"Bruttogewicht", "12 kg", ""},
      {"Packstücke", "3", ""},
      {"Lieferbedingungen", "DAP", ""},
  };
  EXPECT_EQ(newView(doc, In("de")).Delivery, invoice) << "the header's delivery date stands in the information block";

  // A despatch advice shows both dates: the one of the delivery block as the second delivery row,
  // making six rows out of five, and the document's own in the information block.
  doc.Kind = model::Kind::DespatchAdvice;
  view despatch = newView(doc, In("en"));
  ASSERT_EQ(despatch.Delivery.size(), 6u);
  EXPECT_EQ(despatch.Delivery[0], (kv{"Delivery address", "Lager Nord, Industriestr. 5, 1010 Wien, AUSTRIA", "BG-15"}));
  EXPECT_EQ(despatch.Delivery[1], (kv{"Delivery date", "28 Feb 2025", ""}));
  EXPECT_EQ(despatch.Info[0], (kv{"Delivery date", "27 Feb 2025", "BT-72"}));

  // Back to an invoice, now without a date of its own: the date of the delivery block is no longer
  // held back. Resetting the block first removes the address and the shipment rows, so one row is
  // left.
  doc.Kind = model::Kind::Invoice;
  doc.DeliveryDate = {};
  doc.Delivery = {};
  doc.Delivery.Date = Day("2025-02-28");
  EXPECT_EQ(newView(doc, In("de")).Delivery, (std::vector<kv>{{"Liefertermin", "28.02.2025", ""}}));
}

// The payment code needs the option to be set and a kind of document that asks for money. Each
// condition is taken away once while the rest of the data stays the same.
TEST(ViewGiroCode, OnlyWhenAskedForAndDue) {
  model::Document doc = DocBuilder().Number("R-1").Line(Item("1", "Beratung", "1", "HUR", "100", "19")).Totalled().Build();
  doc.Seller.Name = "ACME GmbH";
  doc.Payment.IBAN = "DE02120300000000202051";

  EXPECT_TRUE(newView(doc, In("de")).GiroCode.empty()) << "not asked for";

  Options opt = In("de");
  opt.GiroCode = true;
  view v = newView(doc, opt);
  // Asserted before the substring is taken, since reading from position 1 of an empty string would
  // throw. Position 0 is skipped because a PNG file starts with a byte that isn't text.
  ASSERT_FALSE(v.giroPNG.empty());
  EXPECT_EQ(v.giroPNG.substr(1, 3), "PNG");
  // The picture is kept twice, as raw bytes and as a data URL, and both must hold the same image.
  EXPECT_EQ(v.GiroCode.Text, "data:image/png;base64," + EncodeBase64(v.giroPNG));

  // Name, IBAN, amount and option are unchanged, so the kind alone must suppress the code, in both
  // of its forms.
  doc.Kind = model::Kind::CreditNote;
  view credit = newView(doc, opt);
  EXPECT_TRUE(credit.GiroCode.empty());
  EXPECT_TRUE(credit.giroPNG.empty());
}

}  // namespace
}  // namespace blv::render
