/*
 * Runs the checks on documents built in memory and compares the findings with the expected rules,
 * severities, order and texts. One table changes an invoice that passes, calls Run and looks at
 * the findings of a single rule; a second table builds whole documents and compares the complete
 * list of rules. Further tests cover lines and sub-lines, repeated runs, extreme input and English
 * texts, and call the helpers for IBANs, VAT IDs and amounts directly. The UI language is shared
 * state, so the fixture sets German before and after each of its tests.
 */
#include "check/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check/internal.h"
#include "i18n/i18n.h"

namespace blv::check {
namespace {

using model::Dec;
using model::Document;
using model::Kind;
using model::Severity;

Dec D(std::string_view s) { return model::MustDec(s); }
// Keeps only the date of the pair that ParseDate returns. A text it cannot read, such as "5.3.24",
// gives a date that is not set, which one of the BR-03 cases uses.
model::Date Day(std::string_view s) { return model::ParseDate(s).first; }

// The three versions lead to the three outcomes of the version rule: 3.0 gives no finding, 2.3 a
// warning and 3.1 a note. All of them contain "xrechnung", so an invoice with any of them also has
// to meet the XRechnung demands.
const std::string kXR30 = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
const std::string kXR23 = "urn:cen.eu:en16931:2017#compliant#urn:xoev-de:kosit:standard:xrechnung_2.3";
const std::string kXR31 = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.1";

// An empty text leaves its value unset, which is not the same as zero: a line without a price is
// skipped by the net test, while a price of 0 would be calculated with.
model::Line line(std::string id, std::string_view qty, std::string_view price, std::string_view net) {
  model::Line l;
  l.ID = std::move(id);
  // A fixed name keeps BR-25 quiet, so a case about quantities or amounts does not also report a
  // missing name.
  l.Name = "Ware";
  if (!qty.empty()) l.Quantity = D(qty);
  if (!price.empty()) l.Price = D(price);
  if (!net.empty()) l.NetAmount = D(net);
  return l;
}

// A document allowance or charge; empty texts leave the value unset.
model::AllowanceCharge allowance(std::string_view amount, std::string_view percent = "", bool charge = false) {
  model::AllowanceCharge a;
  // The same type serves document and line allowances, and the flag alone decides whether the
  // amount is added or taken off.
  a.Charge = charge;
  if (!amount.empty()) a.Amount = D(amount);
  if (!percent.empty()) a.Percent = D(percent);
  return a;
}

// Values left empty stay unset, and BR-S-09 skips an entry that lacks its rate, its taxable amount
// or its tax. The category has no influence on that rule.
model::TaxBreakdown tax(std::string category, std::string_view percent, std::string_view taxable,
                        std::string_view amount) {
  model::TaxBreakdown t;
  t.Category = std::move(category);
  if (!percent.empty()) t.Percent = D(percent);
  if (!taxable.empty()) t.Taxable = D(taxable);
  if (!amount.empty()) t.Tax = D(amount);
  return t;
}

// An XRechnung 3.0 invoice that passes every rule.
Document validInvoice() {
  Document d;
  d.Kind = Kind::Invoice;
  // An XRechnung version switches on the demands for buyer reference, seller contact, means of
  // payment and both electronic addresses, so the fields below have to be filled.
  d.Version = kXR30;
  d.Number = "R-2024-001";
  d.IssueDate = Day("2024-03-05");
  d.Currency = "EUR";
  d.BuyerReference = "04011000-12345-67";
  d.Seller.Name = "Muster GmbH";
  d.Seller.Address.Country = "DE";
  // The only seller identifier here, so a case that clears it breaks BR-CO-26 unless it sets
  // another one. DE with nine digits also satisfies the format rule.
  d.Seller.VATID = "DE123456789";
  d.Seller.ElectronicAddr = "rechnung@muster.example";
  d.Seller.Contact.Name = "Erika Muster";
  d.Buyer.Name = "Amt für Beispiele";
  d.Buyer.Address.Country = "DE";
  d.Buyer.ElectronicAddr = "04011000-12345-67";
  // The amounts hang together: 2 × 50 gives the line net of 100, 19 % of it gives 19.00, and 100 +
  // 19 gives the 119.00 that is stated both as gross and as payable. Changing one figure can break
  // several rules at once, so a new case has to adjust the others or look at one rule only.
  d.Lines.push_back(line("1", "2", "50", "100"));
  d.Taxes.push_back(tax("S", "19", "100", "19.00"));
  d.Totals.LineTotal = D("100.00");
  d.Totals.TaxExclusive = D("100.00");
  d.Totals.TaxTotal = D("19.00");
  d.Totals.TaxInclusive = D("119.00");
  d.Totals.Payable = D("119.00");
  d.Payment.MeansCode = "58";
  // Its check digits are right. Changing the last digit to 1 makes it fail, as the
  // IBANDigitChanged case shows.
  d.Payment.IBAN = "DE89370400440532013000";
  d.Payment.BIC = "COBADEFFXXX";
  return d;
}

// The pointers lead into d.Findings, so they hold only while d lives and its list does not grow.
// Call it after Run, and again after a further Run.
std::vector<const model::Finding*> findingsOf(const Document& d, std::string_view rule) {
  std::vector<const model::Finding*> out;
  for (const auto& f : d.Findings) {
    if (f.Rule == rule) out.push_back(&f);
  }
  return out;
}

// Keeps order and repetitions, so a comparison with it fails on an extra, a missing or a misplaced
// finding.
std::vector<std::string> rules(const Document& d) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) out.push_back(f.Rule);
  return out;
}

class CheckTest : public ::testing::Test {
 protected:
  // The expected texts are German, and the language has to be set before Run because the checker
  // takes it when it is built.
  void SetUp() override { i18n::SetUI("de"); }
  // Undoes the switch to English made inside some tests, even when an assertion ends the test
  // early.
  void TearDown() override { i18n::SetUI("de"); }
};

TEST_F(CheckTest, ValidInvoiceGivesNoFindings) {
  Document d = validInvoice();
  check::Run(d);
  // front() is reached only when the expectation fails, and then the list has at least one entry.
  EXPECT_TRUE(d.Findings.empty()) << d.Findings.front().Rule << ": " << d.Findings.front().Message;
}

// One case per rule and outcome: the change made to the valid invoice, the rule, and either the
// one finding expected (severity and German message) or none.
struct RuleCase {
  // The defaults let a case that expects no finding end after false; its severity and message are
  // then not looked at.
  RuleCase(std::string n, std::string r, std::function<void(Document&)> c, bool f, Severity s = Severity::Error,
           std::string m = {})
      : name(std::move(n)), rule(std::move(r)), change(std::move(c)), fails(f), severity(s), message(std::move(m)) {}

  // Becomes part of the test's name in GoogleTest, so it has to be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  // Findings of other rules are ignored. Removing the lines, for example, breaks BR-16 and also
  // BR-CO-10, as 0 then stands against the stated 100.
  std::string rule;
  // Gets a fresh valid invoice each time, so cases cannot influence each other.
  std::function<void(Document&)> change;
  bool fails;
  Severity severity;
  // Compared in full, including the number format and the closing full stop.
  std::string message;
};

// GoogleTest finds this through the argument's namespace and prints the case name in its output;
// without it the case would appear as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Takes the German UI language from CheckTest and adds the table row as parameter.
class RuleTableTest : public CheckTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTableTest, ReportsExactlyWhenBroken) {
  const RuleCase& c = GetParam();
  Document d = validInvoice();
  // The change has to come before Run, which reads the document once and leaves its findings
  // behind.
  c.change(d);
  check::Run(d);
  auto got = findingsOf(d, c.rule);
  if (!c.fails) {
    EXPECT_TRUE(got.empty()) << got.front()->Message;
    return;
  }
  // An assertion rather than an expectation, because the lines below read got[0]. The count also
  // catches a rule that reports the same breach twice.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->Severity, c.severity);
  EXPECT_EQ(got[0]->Message, c.message);
  // The checks name no place in the source, so path and line keep their neutral values.
  EXPECT_EQ(got[0]->Path, "");
  EXPECT_EQ(got[0]->Line, 0);
}

// A std::string, so that + can join it with a literal. It has to stand above kRuleCases: objects
// of one source file are initialised from top to bottom, and the table uses it while it is being
// built.
const std::string kMissing = "Pflichtangabe fehlt: ";

// clang-format off
const RuleCase kRuleCases[] = {
  {"NumberBlankIsPresent", "BR-02", [](Document& d) { d.Number = " "; }, false},
  {"NumberEmpty", "BR-02", [](Document& d) { d.Number.clear(); }, true, Severity::Error, kMissing + "Belegnummer."},
  {"IssueDateUnreadableKeepsText", "BR-03", [](Document& d) { d.IssueDate = Day("5.3.24"); }, true, Severity::Error, kMissing + "Belegdatum."},
  {"IssueDateMissing", "BR-03", [](Document& d) { d.IssueDate = {}; }, true, Severity::Error, kMissing + "Belegdatum."},
  {"SellerNamed", "BR-06", [](Document& d) { d.Seller.Name = "X"; }, false},
  {"SellerNameEmpty", "BR-06", [](Document& d) { d.Seller.Name.clear(); }, true, Severity::Error, kMissing + "Name des Verkäufers bzw. Lieferanten."},
  {"BuyerNamed", "BR-07", [](Document& d) { d.Buyer.Name = "X"; }, false},
  {"BuyerNameEmpty", "BR-07", [](Document& d) { d.Buyer.Name.clear(); }, true, Severity::Error, kMissing + "Name des Käufers bzw. Empfängers."},
  {"OneLine", "BR-16", [](Document&) {}, false},
  {"NoLines", "BR-16", [](Document& d) { d.Lines.clear(); }, true, Severity::Error, kMissing + "mindestens eine Position."},
  {"QuotationValidOnIssueDay", "BLV-QUOT", [](Document& d) { d.Kind = Kind::Quotation; d.ValidUntil = Day("2024-03-05"); }, false},
  {"InvoiceValidUntilEarlier", "BLV-QUOT", [](Document& d) { d.ValidUntil = Day("2024-03-04"); }, false},
  {"QuotationExpiredDayBefore", "BLV-QUOT", [](Document& d) { d.Kind = Kind::Quotation; d.ValidUntil = Day("2024-03-04"); }, true, Severity::Warning,
   "Das Angebot ist laut Gültigkeitsdatum 04.03.2024 schon vor dem Angebotsdatum abgelaufen."},
  {"DespatchQuantityGiven", "BLV-DESP", [](Document& d) { d.Kind = Kind::DespatchAdvice; }, false},
  {"DespatchQuantityMissing", "BLV-DESP", [](Document& d) { d.Kind = Kind::DespatchAdvice; d.Lines[0].Quantity = {}; }, true, Severity::Warning,
   "Position 1 hat keine gelieferte Menge."},
  {"OtherKindWithoutCurrency", "BR-05", [](Document& d) { d.Kind = Kind::Other; d.Currency.clear(); }, false},
  {"CurrencyEmpty", "BR-05", [](Document& d) { d.Currency.clear(); }, true, Severity::Error, kMissing + "Währung."},
  {"QuotationWithoutSellerCountry", "BR-09", [](Document& d) { d.Kind = Kind::Quotation; d.Seller.Address.Country.clear(); }, false},
  {"SellerCountryEmpty", "BR-09", [](Document& d) { d.Kind = Kind::CreditNote; d.Seller.Address.Country.clear(); }, true, Severity::Error, kMissing + "Land des Verkäufers."},
  {"BuyerCountryGiven", "BR-11", [](Document& d) { d.Buyer.Address.Country = "AT"; }, false},
  {"BuyerCountryEmpty", "BR-11", [](Document& d) { d.Buyer.Address.Country.clear(); }, true, Severity::Error, kMissing + "Land des Käufers."},
  {"PayableZero", "BR-15", [](Document& d) { d.Totals.Payable = D("0"); }, false},
  {"PayableMissing", "BR-15", [](Document& d) { d.Totals.Payable = {}; }, true, Severity::Error, kMissing + "fälliger Zahlbetrag."},
  {"SellerVATIDOnly", "BR-CO-26", [](Document&) {}, false},
  {"SellerIdentifierOnly", "BR-CO-26", [](Document& d) { d.Seller.VATID.clear(); d.Seller.IDs = {"4000001000005"}; }, false},
  {"SellerLegalRegistrationOnly", "BR-CO-26", [](Document& d) { d.Seller.VATID.clear(); d.Seller.LegalID = "HRB 12345"; }, false},
  {"TaxNumberOnly", "BR-CO-26", [](Document& d) { d.Seller.VATID.clear(); d.Seller.TaxNumber = "123/456/78901"; }, false},
  {"TaxRepresentativeVATIDOnly", "BR-CO-26", [](Document& d) { d.Seller.VATID.clear(); d.TaxRep.VATID = "DE987654321"; }, false},
  {"NoSellerTaxIdentifier", "BR-CO-26", [](Document& d) { d.Seller.VATID.clear(); }, true, Severity::Error, kMissing + "USt-IdNr. oder Steuernummer des Verkäufers."},
  {"NoBuyerReferenceOutsideXRechnung", "BR-DE-15", [](Document& d) { d.Version = "urn:cen.eu:en16931:2017"; d.BuyerReference.clear(); }, false},
  {"NoBuyerReferenceCapitalisedVersion", "BR-DE-15", [](Document& d) { d.Version = "urn:XRechnung_3.0"; d.BuyerReference.clear(); }, false},
  {"NoBuyerReference", "BR-DE-15", [](Document& d) { d.BuyerReference.clear(); }, true, Severity::Error, kMissing + "Käuferreferenz bzw. Leitweg-ID (BT-10)."},
  {"SellerContactOnlyEmail", "BR-DE-2", [](Document& d) { d.Seller.Contact = {}; d.Seller.Contact.Email = "a@b.example"; }, false},
  {"NoSellerContact", "BR-DE-2", [](Document& d) { d.Seller.Contact = {}; }, true, Severity::Error, kMissing + "Ansprechpartner des Verkäufers."},
  {"PaymentMeansOutsideXRechnung", "BR-DE-1", [](Document& d) { d.Version.clear(); d.Payment.MeansCode.clear(); }, false},
  {"NoPaymentMeans", "BR-DE-1", [](Document& d) { d.Payment.MeansCode.clear(); }, true, Severity::Error, kMissing + "Zahlungsart."},
  {"SellerAddressOutsideXRechnung", "BT-34", [](Document& d) { d.Version.clear(); d.Seller.ElectronicAddr.clear(); }, false},
  {"NoSellerElectronicAddress", "BT-34", [](Document& d) { d.Seller.ElectronicAddr.clear(); }, true, Severity::Warning,
   "Die elektronische Adresse des Verkäufers (BT-34) fehlt; seit XRechnung 3.0 ist sie Pflicht."},
  {"BuyerAddressOutsideXRechnung", "BT-49", [](Document& d) { d.Version.clear(); d.Buyer.ElectronicAddr.clear(); }, false},
  {"NoBuyerElectronicAddress", "BT-49", [](Document& d) { d.Buyer.ElectronicAddr.clear(); }, true, Severity::Warning,
   "Die elektronische Adresse des Käufers (BT-49) fehlt; seit XRechnung 3.0 ist sie Pflicht."},
  {"LineWithDescriptionOnly", "BR-25", [](Document& d) { d.Lines[0].Name.clear(); d.Lines[0].Description = "Beratung"; }, false},
  {"LineWithoutName", "BR-25", [](Document& d) { d.Lines[0].Name.clear(); }, true, Severity::Error, "Position 1 hat keine Bezeichnung."},
  {"ParentLineWithoutQuantity", "BR-22", [](Document& d) { d.Lines[0].Quantity = {}; d.Lines[0].Sub.push_back(line("1.1", "1", "100", "100")); }, false},
  {"LineWithoutQuantity", "BR-22", [](Document& d) { d.Lines[0].Quantity = {}; }, true, Severity::Error, "Position 1 hat keine Menge."},
  {"LineSumWithinOneCent", "BR-CO-10", [](Document& d) { d.Lines = {line("1", "1", "60", "60.00"), line("2", "1", "40.01", "40.01")}; }, false},
  {"LineSumOffByTwoCents", "BR-CO-10", [](Document& d) { d.Lines = {line("1", "1", "60", "60.00"), line("2", "1", "40.02", "40.02")}; }, true, Severity::Error,
   "Die Summe der Positionen ergibt 100,02, angegeben sind 100,00."},
  {"NoNetAmountsAgainstZero", "BR-CO-10", [](Document& d) { d.Lines[0].NetAmount = {}; d.Totals.LineTotal = D("0.00"); }, false},
  {"NoNetAmountsAgainstTen", "BR-CO-10", [](Document& d) { d.Lines[0].NetAmount = {}; d.Totals.LineTotal = D("10.00"); }, true, Severity::Error,
   "Die Summe der Positionen ergibt 0,00, angegeben sind 10,00."},
  {"SubLinesNotAdded", "BR-CO-10", [](Document& d) { d.Lines[0].Sub = {line("1.1", "1", "60", "60"), line("1.2", "1", "40", "40")}; }, false},
  {"AllowancesMatchTotal", "BR-CO-11", [](Document& d) { d.DocAllowances = {allowance("2"), allowance("3")}; d.Totals.AllowanceTotal = D("5.00"); }, false},
  {"AllowanceWithoutTotal", "BR-CO-11", [](Document& d) { d.DocAllowances = {allowance("5.00")}; }, true, Severity::Error,
   "Die Summe der Nachlässe ergibt 5,00, angegeben sind 0,00."},
  {"AllowanceTotalWithoutAllowances", "BR-CO-11", [](Document& d) { d.Totals.AllowanceTotal = D("5"); }, true, Severity::Error,
   "Die Summe der Nachlässe ergibt 0,00, angegeben sind 5,00."},
  {"ChargesMatchTotal", "BR-CO-12", [](Document& d) { d.DocAllowances = {allowance("7.5", "", true), allowance("1")}; d.Totals.ChargeTotal = D("7.50"); }, false},
  {"ChargeWithoutTotal", "BR-CO-12", [](Document& d) { d.DocAllowances = {allowance("7.5", "", true)}; }, true, Severity::Error,
   "Die Summe der Zuschläge ergibt 7,50, angegeben sind 0,00."},
  {"NetWithAllowanceAndCharge", "BR-CO-13", [](Document& d) { d.Totals.AllowanceTotal = D("10"); d.Totals.ChargeTotal = D("5"); d.Totals.TaxExclusive = D("95.00"); }, false},
  {"NetDiffers", "BR-CO-13", [](Document& d) { d.Totals.TaxExclusive = D("99.00"); }, true, Severity::Error,
   "Positionen minus Nachlässe plus Zuschläge ergeben 100,00, als Nettobetrag angegeben sind 99,00."},
  {"TaxTotalWithoutBreakdown", "BR-CO-14", [](Document& d) { d.Taxes.clear(); d.Totals.TaxTotal = D("20"); }, false},
  {"TaxTotalDiffers", "BR-CO-14", [](Document& d) { d.Totals.TaxTotal = D("20.00"); }, true, Severity::Error,
   "Die Steuerbeträge je Steuersatz ergeben 19,00, als Steuer gesamt angegeben sind 20,00."},
  {"TaxOneCentLow", "BR-S-09", [](Document& d) { d.Taxes[0].Tax = D("18.99"); }, false},
  {"TaxTwoCentsLow", "BR-S-09", [](Document& d) { d.Taxes[0].Tax = D("18.98"); }, true, Severity::Warning,
   "Steuer für 19 % auf 100,00 müsste 19,00 betragen, angegeben sind 18,98."},
  {"TaxOfAnyCategoryWithFractionalRate", "BR-S-09", [](Document& d) { d.Taxes[0] = tax("Z", "7.50", "1000", "0"); }, true, Severity::Warning,
   "Steuer für 7,5 % auf 1.000,00 müsste 75,00 betragen, angegeben sind 0,00."},
  {"TaxWithoutRate", "BR-S-09", [](Document& d) { d.Taxes[0].Percent = {}; d.Taxes[0].Tax = D("1"); }, false},
  {"GrossMatches", "BR-CO-15", [](Document& d) { d.Totals.TaxTotal = {}; d.Taxes.clear(); d.Totals.TaxInclusive = D("100"); d.Totals.Payable = D("100"); }, false},
  {"GrossDiffers", "BR-CO-15", [](Document& d) { d.Totals.TaxInclusive = D("120.00"); }, true, Severity::Error,
   "Netto plus Steuer ergibt 119,00, als Bruttobetrag angegeben sind 120,00."},
  {"PayableAfterPrepaymentAndRounding", "BR-CO-16", [](Document& d) { d.Totals.Prepaid = D("19"); d.Totals.Rounding = D("0.40"); d.Totals.Payable = D("100.40"); }, false},
  {"RoundingCountsTowardsPayable", "BR-CO-16", [](Document& d) { d.Totals.Rounding = D("0.50"); }, true, Severity::Error,
   "Brutto minus Vorauszahlungen ergibt 119,50, als Zahlbetrag angegeben sind 119,00."},
  {"LinePriceBaseZeroCountsAsOne", "BR-LINE", [](Document& d) { d.Lines[0] = line("1", "3", "9.99", "29.97"); d.Lines[0].PriceBaseQty = D("0"); }, false},
  {"LinePerPriceBase", "BR-LINE", [](Document& d) { d.Lines[0] = line("1", "250", "1.99", "4.98"); d.Lines[0].PriceBaseQty = D("100"); }, false},
  {"LineNegativePriceBase", "BR-LINE", [](Document& d) { d.Lines[0] = line("1", "2", "10", "-20"); d.Lines[0].PriceBaseQty = D("-1"); }, false},
  {"LinePercentAllowancesCompound", "BR-LINE", [](Document& d) {
     // 3 × 9.99 gives 29.97. The first 10 % is 3.00 and leaves 26.97, the second is 2.70 and
     // leaves 24.27. Taking both from 29.97 would give 23.97, which is far enough away to be
     // reported.
     d.Lines[0] = line("1", "3", "9.99", "24.27");
     d.Lines[0].Allowances = {allowance("", "10"), allowance("", "10")};
     // A base amount has no effect on the calculation: 10 % of 1000 would take off 100 and break
     // the match.
     d.Lines[0].Allowances[1].BaseAmount = D("1000");
   }, false},
  {"LineAmountBeatsPercentAndChargeAdds", "BR-LINE", [](Document& d) {
     // 100 less the stated 5 gives 95, and a charge of 2 % on that adds 1.90, which makes 96.90.
     d.Lines[0] = line("1", "1", "100", "96.90");
     // The first entry states both 5 and 50 %, and the amount wins. The third has neither amount
     // nor percentage and has to be passed over without changing the value.
     d.Lines[0].Allowances = {allowance("5", "50"), allowance("", "2", true), allowance("")};
   }, false},
  {"LineNetOffByOneCent", "BR-LINE", [](Document& d) { d.Lines[0] = line("1", "3", "9.99", "29.98"); }, false},
  {"LineNetDiffers", "BR-LINE", [](Document& d) { d.Lines[0] = line("7", "3", "9.99", "30"); }, true, Severity::Warning,
   "Position 7: Menge × Preis ergibt 29,97, angegeben sind 30,00."},
  {"ParentLineNetNotTested", "BR-LINE", [](Document& d) { d.Lines[0].NetAmount = D("1"); d.Lines[0].Sub.push_back(line("1.1", "2", "50", "100")); }, false},
  {"SubLineNetDiffers", "BR-LINE", [](Document& d) { d.Lines[0].Sub.push_back(line("1.1", "2", "50", "99")); }, true, Severity::Warning,
   "Position 1.1: Menge × Preis ergibt 100,00, angegeben sind 99,00."},
  {"IBANLowerCaseWithBlanks", "BLV-IBAN", [](Document& d) { d.Payment.IBAN = "de89 3704 0044 0532 0130 00"; }, false},
  {"IBANOnlyDebitAndAlternativesWrong", "BLV-IBAN", [](Document& d) { d.Payment.DebitIBAN = "DE00"; d.Payment.Alternatives.emplace_back().IBAN = "DE00"; }, false},
  {"IBANDigitChanged", "BLV-IBAN", [](Document& d) { d.Payment.IBAN = "DE89 3704 0044 0532 0130 01"; }, true, Severity::Error,
   "Die IBAN DE89 3704 0044 0532 0130 01 ist ungültig (Prüfziffer falsch). Bitte vor der Zahlung beim Lieferanten nachfragen."},
  {"BICLowerCaseEight", "BLV-BIC", [](Document& d) { d.Payment.BIC = "cobadeff"; }, false},
  {"BICLowerCaseElevenWithBlanks", "BLV-BIC", [](Document& d) { d.Payment.BIC = "coba de ff 120"; }, false},
  {"BICSevenCharacters", "BLV-BIC", [](Document& d) { d.Payment.BIC = "cobadef"; }, true, Severity::Note, "Die BIC cobadef hat ein ungewöhnliches Format."},
  {"BICNineCharacters", "BLV-BIC", [](Document& d) { d.Payment.BIC = "COBADEFF1"; }, true, Severity::Note, "Die BIC COBADEFF1 hat ein ungewöhnliches Format."},
  {"BICDigitInBankCode", "BLV-BIC", [](Document& d) { d.Payment.BIC = "COB4DEFFXXX"; }, true, Severity::Note, "Die BIC COB4DEFFXXX hat ein ungewöhnliches Format."},
  {"BICPlaceholder", "BLV-BIC", [](Document& d) { d.Payment.BIC = "[BIC]"; }, true, Severity::Note, "Die BIC [BIC] hat ein ungewöhnliches Format."},
  {"VATIDWithBlanks", "BLV-VAT", [](Document& d) { d.Seller.VATID = "DE 123 456 789"; }, false},
  {"VATIDEightDigits", "BLV-VAT", [](Document& d) { d.Seller.VATID = "DE12345678"; }, true, Severity::Warning,
   "Die USt-IdNr. des Verkäufers „DE12345678“ hat kein gültiges Format."},
  {"VersionXRechnung30", "BLV-VER", [](Document& d) { d.Version = kXR30 + "#conformant#urn:xeinkauf.de:kosit:extension:xrechnung_3.0"; }, false},
  {"VersionOfUBL", "BLV-VER", [](Document& d) { d.Version = "2.1"; }, false},
  {"VersionOfOpenTrans", "BLV-VER", [](Document& d) { d.Version = "openTRANS 2.1"; }, false},
  {"VersionXRechnung2", "BLV-VER", [](Document& d) { d.Version = kXR23; }, true, Severity::Warning,
   "Der Beleg verwendet die veraltete XRechnung-Version 2.x; aktuell ist 3.0."},
  {"VersionXRechnungUnknown", "BLV-VER", [](Document& d) { d.Version = kXR31; }, true, Severity::Note,
   "Unbekannte XRechnung-Version „" + kXR31 + "“; die Darstellung erfolgt nach Version 3.0."},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rules, RuleTableTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return info.param.name; });

// The remaining figures contradict each other on purpose, yet no rule may speak, because the
// arithmetic stops at once when the line total is unset.
TEST_F(CheckTest, WithoutLineTotalNoTotalsAreTested) {
  Document d = validInvoice();
  d.Totals = {};
  d.Totals.AllowanceTotal = D("1");
  d.Totals.ChargeTotal = D("2");
  d.Totals.TaxExclusive = D("3");
  d.Totals.TaxTotal = D("4");
  d.Totals.TaxInclusive = D("5");
  // Has to be set, or the invoice would be reported under BR-15 for a missing payable amount.
  d.Totals.Payable = D("6");
  d.DocAllowances = {allowance("50")};
  // 19 % of 100 is 19, so this would break BR-S-09 if the tax entries were still tested.
  d.Taxes[0].Tax = D("1");
  check::Run(d);
  EXPECT_TRUE(d.Findings.empty()) << d.Findings.front().Rule;
}

// Both the line total of 999 and the net of 1 for 2 × 50 are wrong, but a despatch advice skips
// these groups. What remains is the second line, which has no quantity.
TEST_F(CheckTest, DespatchAdviceHasNoArithmeticOrLineNetFindings) {
  Document d = validInvoice();
  d.Kind = Kind::DespatchAdvice;
  d.Totals.LineTotal = D("999");
  d.Lines[0].NetAmount = D("1");
  d.Lines.push_back(line("2", "", "", ""));
  check::Run(d);
  EXPECT_EQ(rules(d), std::vector<std::string>{"BLV-DESP"});
  EXPECT_EQ(d.Findings[0].Message, "Position 2 hat keine gelieferte Menge.");
}

// The order of findings follows the rule tables, line rules line by line.
struct OrderCase {
  std::string name;
  std::function<Document()> make;
  // The complete list of findings, repetitions included, unlike the rule table, which looks at one
  // rule.
  std::vector<std::string> rules;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OrderTest : public CheckTest, public ::testing::WithParamInterface<OrderCase> {};

// Fails when a rule group is moved or a rule is added that also fires here, so such a change has
// to update the lists below.
TEST_P(OrderTest, FindingsComeInRuleOrder) {
  Document d = GetParam().make();
  check::Run(d);
  EXPECT_EQ(rules(d), GetParam().rules);
}

// Leaves number, dates, parties, currency and payable amount unset and makes the figures disagree,
// so that a single run passes through nearly the whole list of invoice rules. The seller's VAT ID
// is empty, so BR-CO-26 fires and BLV-VAT stays quiet.
Document brokenEverywhere() {
  Document d;
  d.Kind = Kind::Invoice;
  d.Version = kXR23;
  model::Line bad;
  bad.ID = "1";
  model::Line alsoBad = bad;
  alsoBad.ID = "2";
  // 3 × 9.99 gives 29.97 against a stated 30, three cents apart, so only this line breaks BR-LINE.
  // The two lines before it have no quantity or price and are skipped there.
  d.Lines = {bad, alsoBad, line("3", "3", "9.99", "30")};
  // The lines add up to 30, so 10 breaks BR-CO-10. The later rules use the stated totals: 10 - 1 +
  // 1 gives 10 against 50, and 50 + 7 gives 57 against 70. The payable amount is missing, so
  // BR-CO-16 is not tested.
  d.Totals.LineTotal = D("10");
  d.Totals.AllowanceTotal = D("1");
  d.Totals.ChargeTotal = D("1");
  d.Totals.TaxExclusive = D("50");
  d.Totals.TaxTotal = D("7");
  d.Totals.TaxInclusive = D("70");
  // One entry breaks two rules: its tax of 5 differs from the stated tax total of 7, and 19 % of
  // 10 would be 1.90.
  d.Taxes = {tax("S", "19", "10", "5")};
  d.Payment.IBAN = "DE00";
  d.Payment.BIC = "X";
  return d;
}

// Starts from the valid invoice, so only the changed values can cause findings. As a quotation it
// also skips the demands made of invoices, such as country and currency.
Document quotationBroken() {
  Document d = validInvoice();
  d.Kind = Kind::Quotation;
  d.Number.clear();
  // Breaks two rules: no line is present, and the sum of 0 differs from the stated 100. BR-CO-13
  // stays quiet because it starts from the stated line total.
  d.Lines.clear();
  d.ValidUntil = Day("2024-03-01");
  // 119.00 would be expected, as nothing is prepaid and there is no rounding.
  d.Totals.Payable = D("1");
  d.Payment.BIC = "X";
  d.Version = kXR31;
  return d;
}

// Number, date and both names are filled, so the list starts with the line findings. Payment, VAT
// ID and version are wrong to show that these rules also run for a despatch advice.
Document despatchBroken() {
  Document d;
  d.Kind = Kind::DespatchAdvice;
  d.Number = "L-1";
  d.IssueDate = Day("2024-03-05");
  d.Seller.Name = "S";
  d.Buyer.Name = "B";
  model::Line a = line("A", "", "", "");
  // A2 is the only line with a quantity and so must be absent from the findings.
  a.Sub = {line("A1", "", "", ""), line("A2", "1", "", "")};
  // The sub-lines have to be complete before a is put into d.Lines, because the list takes a copy
  // of it.
  a.Sub[0].Sub = {line("A1a", "", "", "")};
  d.Lines = {a, line("B", "", "", "")};
  // Eighteen characters once the blanks are gone, so it passes the length test and fails on its
  // check digits.
  d.Payment.IBAN = "DE00 0000 0000 0000 00";
  d.Seller.VATID = "DE1";
  d.Version = kXR31;
  return d;
}

// clang-format off
const OrderCase kOrderCases[] = {
  {"InvoiceBrokenEverywhere", brokenEverywhere, {
     "BR-02", "BR-03", "BR-06", "BR-07", "BR-05", "BR-09", "BR-11", "BR-15", "BR-CO-26",
     "BR-DE-15", "BR-DE-2", "BR-DE-1", "BT-34", "BT-49",
     "BR-25", "BR-22", "BR-25", "BR-22",
     "BR-CO-10", "BR-CO-11", "BR-CO-12", "BR-CO-13", "BR-CO-14", "BR-S-09", "BR-CO-15",
     "BR-LINE", "BLV-IBAN", "BLV-BIC", "BLV-VER"}},
  {"QuotationWithoutLines", quotationBroken, {
     "BR-02", "BR-16", "BLV-QUOT", "BR-CO-10", "BR-CO-16", "BLV-BIC", "BLV-VER"}},
  {"DespatchDepthFirst", despatchBroken, {
     "BLV-DESP", "BLV-DESP", "BLV-DESP", "BLV-DESP", "BLV-IBAN", "BLV-VAT", "BLV-VER"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Scenarios, OrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return info.param.name; });

// Both rules are applied to one line before the next line is looked at, so the findings are not
// grouped by rule. The third line has a name and a quantity and does not appear.
TEST_F(CheckTest, LineRulesAlternateLineByLine) {
  Document d = brokenEverywhere();
  check::Run(d);
  std::vector<std::string> lineMessages;
  for (const auto& f : d.Findings) {
    if (f.Rule == "BR-25" || f.Rule == "BR-22") lineMessages.push_back(f.Message);
  }
  EXPECT_EQ(lineMessages, (std::vector<std::string>{
                              "Position 1 hat keine Bezeichnung.",
                              "Position 1 hat keine Menge.",
                              "Position 2 hat keine Bezeichnung.",
                              "Position 2 hat keine Menge.",
                          }));
}

// A parent comes before its sub-lines, and a branch is finished before the next line starts: A1a
// is reported before B. A2 has a quantity and is left out.
TEST_F(CheckTest, DespatchLinesReportedParentFirst) {
  Document d = despatchBroken();
  check::Run(d);
  std::vector<std::string> ids;
  for (const auto* f : findingsOf(d, "BLV-DESP")) ids.push_back(f->Message);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "Position A hat keine gelieferte Menge.",
                     "Position A1 hat keine gelieferte Menge.",
                     "Position A1a hat keine gelieferte Menge.",
                     "Position B hat keine gelieferte Menge.",
                 }));
}

// The demands depend only on "xrechnung" being part of the version, not on its number. The warning
// about the old version comes last because that group runs last.
TEST_F(CheckTest, OutdatedVersionStillGetsXRechnungRequirements) {
  Document d = validInvoice();
  d.Version = kXR23;
  d.BuyerReference.clear();
  d.Seller.Contact = {};
  d.Payment.MeansCode.clear();
  d.Seller.ElectronicAddr.clear();
  d.Buyer.ElectronicAddr.clear();
  check::Run(d);
  EXPECT_EQ(rules(d), (std::vector<std::string>{"BR-DE-15", "BR-DE-2", "BR-DE-1", "BT-34", "BT-49", "BLV-VER"}));
}

// A document whose kind was not set ends the required fields early: neither the currency nor the
// XRechnung demands are reported, although the version would call for them.
TEST_F(CheckTest, OtherKindGetsOnlyCommonRequiredFields) {
  Document d;
  // The line keeps BR-16 quiet. That it has neither name nor quantity is not reported for this
  // kind.
  d.Lines.push_back(model::Line{});
  d.Version = kXR30;
  check::Run(d);
  EXPECT_EQ(rules(d), (std::vector<std::string>{"BR-02", "BR-03", "BR-06", "BR-07"}));
}

TEST_F(CheckTest, SecondRunAppendsAgainAndChangesNothingElse) {
  Document d = validInvoice();
  d.Number.clear();
  d.Payment.BIC = "x";
  // Stands for a finding from an earlier step. It has to stay first and unchanged, as Run only
  // appends.
  d.Findings.push_back({.Severity = Severity::Warning, .Rule = "BLV-XML", .Message = "m", .Path = "/a", .Line = 3});
  check::Run(d);
  check::Run(d);
  // The second run neither clears nor recognises its own findings, so the same two follow again.
  EXPECT_EQ(rules(d), (std::vector<std::string>{"BLV-XML", "BR-02", "BLV-BIC", "BR-02", "BLV-BIC"}));
  EXPECT_EQ(d.Number, "");
  EXPECT_EQ(d.Payment.BIC, "x");
  // The text shows that the amount kept its two decimals as well as its value.
  EXPECT_EQ(d.Totals.Payable.String(), "119.00");
}

// Values far outside normal use have to end in findings, not in an exception or a crash. Each one
// targets a different step: length test, patterns, division and calculation with very large
// numbers.
TEST_F(CheckTest, HostileValuesNeverStopTheChecks) {
  Document d = validInvoice();
  // Two bytes that are not valid UTF-8 and 40 more digits make 46 characters, so the length limit
  // rejects the text before its characters are read.
  d.Payment.IBAN = std::string("DE89\xff\xfe", 6) + std::string(40, '9');
  // The length is given because the text contains a zero byte, at which a plain literal would end.
  d.Payment.BIC = std::string("\xc3\x28\x00\xa0", 4);
  // The general VAT pattern allows at most 15 characters, so this text has to be rejected however
  // long it is.
  d.Seller.VATID = std::string(100000, 'A');
  d.Version = std::string("xrechnung_\xff", 11);
  // A zero with decimals is still zero and has to count as one, or the division would fail.
  d.Lines[0].PriceBaseQty = D("0.000");
  // Taking off a negative percentage adds to the value, so the expected net becomes enormous and
  // differs from the stated 100.
  d.Lines[0].Allowances = {allowance("", "-1000000000000000000000000.5")};
  // A tiny rate on a huge negative amount still gives an expected tax far from the stated 19.00,
  // which reports BR-S-09. The taxable amount is not compared with the net total, so no other rule
  // joins in.
  d.Taxes[0].Percent = D("0.00000000000000000000000000001");
  d.Taxes[0].Taxable = D("-99999999999999999999999999999999999999.99");
  check::Run(d);
  EXPECT_EQ(rules(d), (std::vector<std::string>{"BR-S-09", "BR-LINE", "BLV-IBAN", "BLV-BIC", "BLV-VAT", "BLV-VER"}));
}

TEST_F(CheckTest, EnglishMessagesAndNumbers) {
  // Has to come before Run; TearDown sets German again.
  i18n::SetUI("en");
  Document d = validInvoice();
  d.Kind = Kind::Quotation;
  d.Number.clear();
  d.ValidUntil = Day("2024-03-04");
  // 1 × 1234.5 matches the stated net, so the line itself is not reported. The amount has a
  // thousands separator, which makes the English notation visible.
  d.Lines[0] = line("1", "1", "1234.5", "1234.50");
  // Clearing all totals and then setting the line total alone leaves BR-CO-10 as the only rule on
  // totals that can fire. The payable amount may be missing because a quotation does not need it.
  d.Totals = {};
  d.Totals.LineTotal = D("1000");
  // 7.5 % of 1000 is 75.00 against a stated 0. The rate is shown without its trailing zero.
  d.Taxes[0] = tax("S", "7.50", "1000", "0");
  d.Seller.VATID = "DE1";
  check::Run(d);
  std::vector<std::string> messages;
  for (const auto& f : d.Findings) messages.push_back(f.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Required information missing: Document number.",
                          "According to its validity date of 4 Mar 2024, the quotation had already expired before "
                          "its quotation date.",
                          "The lines add up to 1,234.50; 1,000.00 is stated.",
                          "Tax at 7.5 % on 1,000.00 should be 75.00; 0.00 is stated.",
                          "The seller's VAT ID “DE1” is not in a valid format.",
                      }));
}

// Calls the helper directly and switches the language halfway, which works because money asks for
// the UI language on each call.
TEST_F(CheckTest, MoneyShowsUnsetAsZeroInTheUILanguage) {
  EXPECT_EQ(internal::money(Dec()), "0,00");
  // The third decimal is rounded, .567 to ,57, and the sign is the typographic minus U+2212, not a
  // hyphen.
  EXPECT_EQ(internal::money(D("-1234.567")), "\u22121.234,57");
  i18n::SetUI("en");
  EXPECT_EQ(internal::money(Dec()), "0.00");
  EXPECT_EQ(internal::money(D("1234.5")), "1,234.50");
}

// Uses no fixture because the result does not depend on the UI language.
TEST(ValidIBAN, AppliesTheCheckDigits) {
  const std::string good = "DE89370400440532013000";
  // Blanks and lower case are accepted, while tabs, hyphens and letters outside A to Z are
  // rejected even if the rest is right. The short and long entries surround the limits of 15 and
  // 34 characters, and a text of blanks counts as empty.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {"de89 3704 0044 0532 0130 00", true},
      {"GB82WEST12345698765432", true},
      {"AT611904300234573201", true},
      {"NO9386011117947", true},  // 15 characters, the shortest IBAN in use
      {"DE88370400440532013000", false},
      {"DE89370400440532013001", false},
      {"DE89\t370400440532013000", false},
      {"DE89-3704-0044-0532-0130-00", false},
      {"DE89370400440532013\u00c4", false},
      {"DE89370400440532013\u00e4", false},
      {"DE89370400440\u0131", false},  // dotless i must not turn into I
      {"DE8937040044053", false},      // 15 characters with a wrong check
      {"NO938601111794", false},       // 14 characters
      {good + std::string(13, '0'), false},  // 35 characters
      {"", false},
      {"    ", false},
  };
  for (const auto& [iban, want] : cases) EXPECT_EQ(ValidIBAN(iban), want) << iban;
}

TEST(ValidIBAN, AcceptsLengthsFromFifteenToThirtyFour) {
  // Check digits computed for these lengths: the length bound, not the arithmetic, decides.
  EXPECT_TRUE(ValidIBAN("LC55HEMM000100010012001200023015"));  // 32 characters
  // No country's own IBAN length is looked up, so a text passes if it keeps the general limits and
  // its remainder is 1.
  EXPECT_TRUE(ValidIBAN("RU0204452560040702810412345678901"));  // 33 characters
}

TEST(LooksLikeVATID, AcceptsTheFormsOfVATIDs) {
  // German IDs need exactly nine digits. Others need two letters and then 2 to 13 characters,
  // among which +, * and . are allowed but a hyphen is not: "XX1" is one short and 14 characters
  // after the country are one too many.
  const std::pair<std::string, bool> cases[] = {
      {"DE123456789", true},
      {"DE 123 456 789", true},
      {"de123456789", true},
      {"DE12345678", false},
      {"DE1234567890", false},
      {"DE12345678A", false},
      {"ATU12345678", true},
      {"FR.A+*123", true},
      {"NL123456789B01", true},
      {"XX1", false},
      {"XX12345678901234", false},  // 14 characters after the country
      {"D", false},
      {"", false},
      {"12345678901", false},
      {"AT U1234-5678", false},
      {"DE\t123456789", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(internal::looksLikeVATID(id), want) << id;
}

}  // namespace
}  // namespace blv::check
