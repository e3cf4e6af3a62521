/*
 * Runs Invoice::Validate over invoice forms and compares the complete list of field and message
 * pairs, including order and repeats. Apart from the empty record, the tests start from ValidForm,
 * alter a detail or two and expect exactly the problems this causes, so an extra problem fails a
 * test just as a missing one does. The changes come from tables of lambdas here and from
 * proof::Rows, and each is applied to a fresh form, so no case affects the next. Expected messages
 * are German by default; the last test switches the shared UI language and has to switch it back.
 */
#include <gtest/gtest.h>

#include <functional>

#include "i18n/i18n.h"
#include "testsupport/forms.h"
#include "xrgen/invoice.h"
#include "xrgen/proof_rows.h"

namespace blv::xrgen {
namespace {

using testsupport::ValidForm;
using P = std::vector<std::pair<std::string, std::string>>;

// Flattens the problems into string pairs, which compare with == and which the test framework can
// print on a mismatch. The order of Validate is kept, so the expectations test that too.
P problems(const Invoice& inv) {
  P out;
  for (const Problem& p : inv.Validate()) out.emplace_back(p.Field, p.Msg);
  return out;
}

// The base for the tables below: if the unchanged form had a problem, it would turn up in almost
// every expected list.
TEST(FormValidation, TheValidFormPassesUnchanged) { EXPECT_EQ(problems(ValidForm()), P{}); }

TEST(FormValidation, AnEmptyRecordGivesTheRequiredFieldsInRuleOrder) {
  // Rules that depend on other input stay quiet here: without lines there are no line problems,
  // without payment means no IBAN is asked for, and the missing due date is not reported beside
  // other problems. An empty buyer street is no problem either, unlike the seller's.
  const P want = {
      {"syntax", "Bitte CII oder UBL wählen."},
      {"typeCode", "Bitte die Rechnungsart wählen."},
      {"number", "Die Rechnungsnummer fehlt."},
      {"issueDate", "Das Rechnungsdatum fehlt oder ist ungültig."},
      {"deliveryDate", "Bitte das Leistungsdatum oder den Leistungszeitraum angeben (§ 14 UStG)."},
      {"currency", "Die Währung ist ungültig (dreistelliger Code, z. B. EUR)."},
      {"seller.name", "Der Name des Rechnungsstellers fehlt."},
      {"seller.street", "Die Straße des Rechnungsstellers fehlt."},
      {"seller.zip", "Die Postleitzahl des Rechnungsstellers fehlt."},
      {"seller.city", "Der Ort des Rechnungsstellers fehlt."},
      {"seller.country", "Das Land des Rechnungsstellers fehlt (z. B. DE)."},
      {"seller.eAddress", "Die elektronische Adresse des Rechnungsstellers (E-Mail) fehlt oder ist ungültig."},
      {"seller.contactName", "Der Ansprechpartner des Rechnungsstellers fehlt."},
      {"seller.phone", "Die Telefonnummer des Rechnungsstellers fehlt."},
      {"seller.email", "Die E-Mail-Adresse des Ansprechpartners fehlt oder ist ungültig."},
      {"seller.vatId", "Bitte USt-IdNr. oder Steuernummer des Rechnungsstellers angeben."},
      {"buyer.name", "Der Name des Empfängers fehlt."},
      {"buyer.zip", "Die Postleitzahl des Empfängers fehlt."},
      {"buyer.city", "Der Ort des Empfängers fehlt."},
      {"buyer.country", "Das Land des Empfängers fehlt (z. B. DE)."},
      {"buyer.eAddress", "Die elektronische Adresse des Empfängers (E-Mail) fehlt oder ist ungültig."},
      {"taxMode", "Bitte den Steuerfall wählen."},
      {"lines", "Bitte mindestens eine Position erfassen."},
      {"payment.means", "Bitte die Zahlungsart wählen."},
  };
  EXPECT_EQ(problems(Invoice{}), want);
}

// One table entry: change alters a valid form in place, and want is the whole list expected
// afterwards, with {} for a form that still passes.
struct Case {
  const char* name;
  std::function<void(Invoice&)> change;
  P want;
};

// Expected when an amount is still due and the form has no due date, no payment terms and no
// discount.
const std::string kDue = "Bitte ein Fälligkeitsdatum oder Zahlungsbedingungen angeben.";

// Near misses that pass stand beside the failures to pin down each limit. The phone rule counts
// digits only: "+4 9" has two and fails, "a1b2c3" has three and passes. A BIC is measured without
// its blanks: "coba de ff xxx" comes to eleven characters and passes, nine fail.
TEST(FormValidation, EachRuleNamesItsFieldAndMessage) {
  // Blanks are not treated alike: the e-address is trimmed before the check, while the issue date
  // and the country code must match exactly, so " 2026-03-02" and "DE " fail. A quantity may be
  // negative but not zero, and "0,00" counts as zero; a price may be zero.
  const Case cases[] = {
      {"syntax must be exact", [](Invoice& i) { i.Syntax = "CII"; }, {{"syntax", "Bitte CII oder UBL wählen."}}},
      {"ubl passes", [](Invoice& i) { i.Syntax = "ubl"; }, {}},
      {"type code must be in the table", [](Invoice& i) { i.TypeCode = "389"; },
       {{"typeCode", "Bitte die Rechnungsart wählen."}}},
      {"blank number", [](Invoice& i) { i.Number = "  "; }, {{"number", "Die Rechnungsnummer fehlt."}}},
      {"issue date with a blank", [](Invoice& i) { i.IssueDate = " 2026-03-02"; },
       {{"issueDate", "Das Rechnungsdatum fehlt oder ist ungültig."}}},
      {"due date 30 February", [](Invoice& i) { i.DueDate = "2026-02-30"; },
       {{"dueDate", "Das Fälligkeitsdatum ist ungültig."}}},
      {"delivery date in German form", [](Invoice& i) { i.DeliveryDate = "27.02.2026"; },
       {{"deliveryDate", "Das Leistungsdatum ist ungültig."}}},
      {"period end without start and no delivery date",
       [](Invoice& i) {
         // An end without a start does not count as a period, so with the delivery date gone two
         // rules report: the incomplete period first, then the missing date of supply.
         i.DeliveryDate = "";
         i.PeriodEnd = "2026-02-28";
       },
       {{"periodStart", "Für den Leistungszeitraum bitte Beginn und Ende angeben."},
        {"deliveryDate", "Bitte das Leistungsdatum oder den Leistungszeitraum angeben (§ 14 UStG)."}}},
      {"period ends before it starts",
       [](Invoice& i) {
         // 2024 is a leap year, so both dates exist and only their order is wrong. The problem
         // goes to the end date, not to the start.
         i.PeriodStart = "2024-03-01";
         i.PeriodEnd = "2024-02-29";
       },
       {{"periodEnd", "Der Leistungszeitraum endet vor seinem Beginn."}}},
      {"no 29 February in 2023",
       [](Invoice& i) {
         // Here the order is right but the start does not exist, as 2023 has no 29 February. The
         // message is therefore about validity and sits on periodStart.
         i.PeriodStart = "2023-02-29";
         i.PeriodEnd = "2023-03-01";
       },
       {{"periodStart", "Der Leistungszeitraum ist ungültig."}}},
      {"a period of one day passes",
       [](Invoice& i) {
         // Start and end may be the same day, and a complete period replaces the delivery date,
         // which is why emptying that field causes no problem.
         i.DeliveryDate = "";
         i.PeriodStart = i.PeriodEnd = "2024-02-29";
       },
       {}},
      {"lower-case currency", [](Invoice& i) { i.Currency = "eur"; },
       {{"currency", "Die Währung ist ungültig (dreistelliger Code, z. B. EUR)."}}},
      {"corrected invoice without preceding number",
       [](Invoice& i) {
         // Type code 384 makes the preceding number mandatory, and a number made up of blanks
         // counts as missing.
         i.TypeCode = "384";
         i.PrecedingNumber = " ";
       },
       {{"precedingNumber", "Bei einer korrigierten Rechnung bitte die Nummer der ursprünglichen Rechnung angeben."}}},
      {"preceding date invalid", [](Invoice& i) { i.PrecedingDate = "2026-13-01"; },
       {{"precedingDate", "Das Datum der vorausgegangenen Rechnung ist ungültig."}}},
      {"padded seller country", [](Invoice& i) { i.Seller.Country = "DE "; },
       {{"seller.country", "Das Land des Rechnungsstellers fehlt (z. B. DE)."}}},
      {"seller e-address without domain point", [](Invoice& i) { i.Seller.EAddress = "rechnung@muster"; },
       {{"seller.eAddress", "Die elektronische Adresse des Rechnungsstellers (E-Mail) fehlt oder ist ungültig."}}},
      {"trimmed e-address passes", [](Invoice& i) { i.Seller.EAddress = "  rechnung@muster.de\t"; }, {}},
      {"phone with two digits", [](Invoice& i) { i.Seller.Phone = "+4 9"; },
       {{"seller.phone", "Die Telefonnummer des Rechnungsstellers fehlt."}}},
      {"phone digits counted anywhere", [](Invoice& i) { i.Seller.Phone = "a1b2c3"; }, {}},
      {"two @ in the contact e-mail", [](Invoice& i) { i.Seller.Email = "eva@@muster.de"; },
       {{"seller.email", "Die E-Mail-Adresse des Ansprechpartners fehlt oder ist ungültig."}}},
      {"buyer contact e-mail with a blank", [](Invoice& i) { i.Buyer.Email = "a b@kunde.de"; },
       {{"buyer.email", "Die E-Mail-Adresse des Ansprechpartners beim Empfänger ist ungültig."}}},
      {"outside needs no VAT id but the register entry",
       [](Invoice& i) {
         // This tax case lifts the demand for a VAT id or tax number, so the emptied VATID gives
         // no problem on seller.vatId; the register entry is demanded in its place.
         i.TaxMode = "outside";
         i.Seller.VATID = "";
       },
       {{"seller.legalId", "Bei nicht im Inland steuerbaren Leistungen bitte den Handelsregistereintrag des "
                           "Rechnungsstellers angeben."}}},
      {"intra without any VAT id or tax number",
       [](Invoice& i) {
         // Two separate rules report the same field: the seller has neither number, and this tax
         // case needs the VAT id in particular. Validate does not merge them, so both entries are
         // expected, in this order. The first one appears because the valid form carries no tax
         // number.
         i.TaxMode = "intra";
         i.Seller.VATID = "";
       },
       {{"seller.vatId", "Bitte USt-IdNr. oder Steuernummer des Rechnungsstellers angeben."},
        {"seller.vatId", "Für diesen Steuerfall ist die USt-IdNr. des Rechnungsstellers nötig."},
        {"buyer.vatId", "Für diesen Steuerfall ist die USt-IdNr. des Empfängers nötig."}}},
      {"unknown tax mode", [](Invoice& i) { i.TaxMode = "frei"; }, {{"taxMode", "Bitte den Steuerfall wählen."}}},
      {"second line without a name",
       [](Invoice& i) { i.Lines.push_back(Line{" ", "", "", "1", "C62", "5", "19"}); },
       {{"lines.1.name", "Position 2: Die Bezeichnung fehlt."}}},
      {"negative quantity passes", [](Invoice& i) { i.Lines[0].Quantity = "-3"; }, {}},
      {"zero quantity", [](Invoice& i) { i.Lines[0].Quantity = "0,00"; },
       {{"lines.0.quantity", "Position 1: Die Menge fehlt oder ist ungültig."}}},
      {"blank unit", [](Invoice& i) { i.Lines[0].Unit = " "; }, {{"lines.0.unit", "Position 1: Die Einheit fehlt."}}},
      {"unreadable price", [](Invoice& i) { i.Lines[0].Price = "zehn"; },
       {{"lines.0.price", "Position 1: Der Einzelpreis fehlt oder ist ungültig."}}},
      {"price 0 passes", [](Invoice& i) { i.Lines[0].Price = "0"; }, {}},
      {"rate with percent sign passes", [](Invoice& i) { i.Lines[0].VATRate = "19 %"; }, {}},
      {"empty rate", [](Invoice& i) { i.Lines[0].VATRate = ""; },
       {{"lines.0.vatRate", "Position 1: Der Steuersatz ist ungültig."}}},
      {"negative rate", [](Invoice& i) { i.Lines[0].VATRate = "-7"; },
       {{"lines.0.vatRate", "Position 1: Der Steuersatz ist ungültig."}}},
      {"empty rate under intra passes",
       [](Invoice& i) {
         // The same empty rate fails in the case further up, where the tax mode is unchanged;
         // under intra it is not demanded. The buyer's VAT id is filled in because intra would
         // otherwise report it.
         i.TaxMode = "intra";
         i.Buyer.VATID = "ATU12345678";
         i.Lines[0].VATRate = "";
       },
       {}},
      {"direct debit without debtor IBAN; the seller's IBAN is not tested",
       [](Invoice& i) {
         // Direct debit looks at the debtor's IBAN, so the unreadable seller IBAN must go
         // unreported. Mandate and creditor are filled in to leave the debtor IBAN as the one gap.
         i.Payment.Means = "59";
         i.Payment.IBAN = "kaputt";
         i.Payment.MandateRef = "M-1";
         i.Payment.CreditorID = "DE98ZZZ09999999999";
       },
       {{"payment.debtorIban", "Die IBAN des Zahlungspflichtigen fehlt oder ist ungültig."}}},
      {"direct debit without mandate and creditor",
       [](Invoice& i) {
         // The debtor IBAN passes in lower case and with blanks, so the two problems left are the
         // mandate and the creditor.
         i.Payment.Means = "59";
         i.Payment.DebtorIBAN = "de89 3704 0044 0532 0130 00";
       },
       {{"payment.mandateRef", "Die Mandatsreferenz fehlt."},
        {"payment.creditorId", "Die Gläubiger-Identifikationsnummer fehlt."}}},
      {"transfer with a wrong check digit", [](Invoice& i) { i.Payment.IBAN = "DE88370400440532013000"; },
       {{"payment.iban", "Die IBAN fehlt oder ist ungültig."}}},
      {"cash needs nothing more",
       [](Invoice& i) {
         // Emptying the IBAN shows that the bank details are tied to the payment means and not
         // demanded in general.
         i.Payment.Means = "10";
         i.Payment.IBAN = "";
       },
       {}},
      {"unknown means", [](Invoice& i) { i.Payment.Means = "42"; }, {{"payment.means", "Bitte die Zahlungsart wählen."}}},
      {"BIC of nine characters", [](Invoice& i) { i.Payment.BIC = "COBADEFFX"; },
       {{"payment.bic", "Die BIC ist ungültig."}}},
      {"BIC with blanks and lower case passes", [](Invoice& i) { i.Payment.BIC = "coba de ff xxx"; }, {}},
      {"discount 400 days at 150 %",
       [](Invoice& i) {
         // Days and percentage are judged separately, so both problems appear, days first.
         i.Payment.SkontoDays = 400;
         i.Payment.SkontoPercent = "150";
       },
       {{"payment.skontoDays", "Die Skontofrist ist ungültig."},
        {"payment.skontoPercent", "Der Skontosatz ist ungültig."}}},
      {"discount -1 days",
       [](Invoice& i) {
         // The unreadable percentage goes unreported here: with a negative number of days, the
         // days are the one problem.
         i.Payment.SkontoDays = -1;
         i.Payment.SkontoPercent = "x";
       },
       {{"payment.skontoDays", "Die Skontofrist ist ungültig."}}},
      {"unreadable prepaid amount", [](Invoice& i) { i.Prepaid = "viel"; },
       {{"prepaid", "Der bereits gezahlte Betrag ist ungültig."}}},
      {"amount due without due date or terms", [](Invoice& i) { i.DueDate = ""; }, {{"dueDate", kDue}}},
      {"a discount counts as terms",
       [](Invoice& i) {
         // A discount of 10 days at 2 % is enough as payment terms, so the empty due date raises
         // no problem.
         i.DueDate = "";
         i.Payment.SkontoDays = 10;
         i.Payment.SkontoPercent = "2";
       },
       {}},
      {"nothing due needs no due date",
       [](Invoice& i) {
         // The prepayment of 119 covers the total of the valid form. With nothing left to pay, the
         // due date may be missing.
         i.DueDate = "";
         i.Prepaid = "119";
       },
       {}},
      {"no due-date problem beside another problem",
       [](Invoice& i) {
         // The empty due date alone would give kDue, as a case above shows. Once another rule has
         // reported, that check is held back and only the number remains.
         i.DueDate = "";
         i.Number = "";
       },
       {{"number", "Die Rechnungsnummer fehlt."}}},
      {"attachment problems do not hide the due-date problem",
       [](Invoice& i) {
         // The exception to the case before: attachment problems come after the due-date problem
         // in the list and do not suppress it, so both are expected.
         i.DueDate = "";
         i.Attachments = {Attachment{"1", "a.exe", "application/x-msdownload", "", 3, "abc"}};
       },
       {{"dueDate", kDue},
        {"attachments.0", "Der Anhang a.exe hat ein in der XRechnung nicht zulässiges Format (erlaubt: PDF, PNG, "
                          "JPEG, CSV, XLSX, ODS)."}}},
      {"same file name in other case; a third copy fails again",
       [](Invoice& i) {
         // Names are compared without regard to case. The first file is accepted and each later
         // copy is reported under its own index, so three equal names give two problems, on
         // attachments.1 and attachments.2.
         i.Attachments = {Attachment{"1", "a.pdf", "application/pdf", "", 1, "x"},
                          Attachment{"2", "A.PDF", "application/pdf", "", 1, "x"},
                          Attachment{"3", "a.Pdf", "application/pdf", "", 1, "x"}};
       },
       {{"attachments.1", "Der Dateiname A.PDF kommt mehrfach vor."},
        {"attachments.2", "Der Dateiname a.Pdf kommt mehrfach vor."}}},
      {"5 MiB pass, one byte more fails",
       [](Invoice& i) {
         // The limit is 5 * 1024 * 1024 = 5242880 bytes, inclusive. The second file states 5242881
         // but carries a single byte of data, so it is the stated size that fails, not the length
         // of the data.
         i.Attachments = {Attachment{"1", "a.pdf", "application/pdf", "", 5242880, std::string(5242880, 'x')},
                          Attachment{"2", "b.pdf", "application/pdf", "", 5242881, "x"}};
       },
       {{"attachments.1", "Der Anhang b.pdf ist größer als 5 MB."}}},
      {"one attachment failing all three",
       [](Invoice& i) {
         // Fixes the order of the checks within one attachment: size, format, then name. The first
         // file is itself rejected for its format, yet its name still counts when X.TXT is tested
         // for duplicates.
         i.Attachments = {Attachment{"1", "x.txt", "text/plain", "", 1, "x"},
                          Attachment{"2", "X.TXT", "text/plain", "", 6000000, ""}};
       },
       {{"attachments.0", "Der Anhang x.txt hat ein in der XRechnung nicht zulässiges Format (erlaubt: PDF, PNG, "
                          "JPEG, CSV, XLSX, ODS)."},
        {"attachments.1", "Der Anhang X.TXT ist größer als 5 MB."},
        {"attachments.1", "Der Anhang X.TXT hat ein in der XRechnung nicht zulässiges Format (erlaubt: PDF, PNG, "
                          "JPEG, CSV, XLSX, ODS)."},
        {"attachments.1", "Der Dateiname X.TXT kommt mehrfach vor."}}},
  };
  for (const Case& c : cases) {
    Invoice inv = ValidForm();
    c.change(inv);
    EXPECT_EQ(problems(inv), c.want) << c.name;
  }
}

// Runs the rows kept in proof::Rows the same way, with at most one expected problem for each row.
TEST(FormValidation, FormsTheOfficialRulesRejectGiveOneProblemNearMissesNone) {
  for (const proof::Row& r : proof::Rows()) {
    Invoice inv = ValidForm();
    r.change(inv);
    // An empty field string marks a row that has to pass. The test reads the first character, so
    // field must not be null.
    const P want = *r.field ? P{{r.field, r.msg}} : P{};
    EXPECT_EQ(problems(inv), want) << r.name;
  }
}

TEST(FormValidation, AddedChecksPutNoSecondProblemOnAField) {
  // Rule 31 already names the missing VAT id of an intra-community supply; the tax-number check stays quiet.
  Invoice inv = ValidForm();
  inv.TaxMode = "intra";
  // Filled in so that the intra rule finds nothing to report about the buyer and a single problem
  // on the seller remains.
  inv.Buyer.VATID = "ATU12345678";
  proof::taxNumberOnly(inv);
  // The extra parentheses are needed: braces do not protect the comma inside them from the
  // preprocessor, which would otherwise see three macro arguments.
  EXPECT_EQ(problems(inv), (P{{"seller.vatId", proof::kSellerVATForCase}}));
  // Export without any VAT id or tax number: rule 23 alone.
  inv = ValidForm();
  inv.TaxMode = "export";
  // With the same gap, intra adds a second problem on this field; export must not.
  inv.Seller.VATID = "";
  EXPECT_EQ(problems(inv), (P{{"seller.vatId", "Bitte USt-IdNr. oder Steuernummer des Rechnungsstellers angeben."}}));
}

TEST(FormValidation, DiscountLinesOfThePaymentTerms) {
  struct T {
    const char* terms;
    int64_t days;
    bool ok;
  };
  // A '#' matters only as the first character of a line after blanks and tabs; "a # b # c" is
  // plain text. A line that starts with it must have the full upper-case form with digits for the
  // days, two decimals in the percentage, nothing but blanks after the last '#', and a line feed
  // at the end. "PROZENT=3.0" fails for its single decimal.
  const T cases[] = {
      {"#SKONTO#TAGE=7#PROZENT=3.00#\n", 0, false},  // the terms are trimmed: no line feed after the line
      {" \t#SKONTO#TAGE=7#PROZENT=3.00#BASISBETRAG=-12.50#\r\nRest", 0, true},
      {"a\n \t#SKONTO#TAGE=7#PROZENT=3.00#BASISBETRAG=-12.50# \r\nRest", 0, true},
      {"a\n#SKONTO#TAGE=7#PROZENT=3.0#\nb", 0, false},
      {"a\n#skonto#TAGE=7#PROZENT=3.00#\nb", 0, false},
      {"a\n#SKONTO#TAGE=7#PROZENT=3.00# x\nb", 0, false},
      {"a\n#SKONTO#TAGE=#PROZENT=3.00#\nb", 0, false},
      {"a # b # c", 0, true},
      {"#", 0, false},
      {"Zahlbar sofort.\n#3 der AGB", 10, false},
      {"Skonto #SKONTO#TAGE=7#PROZENT=3.00# x", 0, true},
  };
  for (const T& c : cases) {
    Invoice inv = ValidForm();
    inv.Payment.Terms = c.terms;
    inv.Payment.SkontoDays = c.days;
    // Set for every row so that the row with 10 days has a valid discount. With 0 days the
    // percentage causes no problem of its own.
    inv.Payment.SkontoPercent = "2";
    const P want = c.ok ? P{} : P{{"payment.terms", proof::kHashLine}};
    EXPECT_EQ(problems(inv), want) << c.terms;
  }
}

TEST(FormValidation, MessagesFollowTheUILanguage) {
  // Has to come before Validate runs, since the messages are compared in the language set here.
  i18n::SetUI("en");
  Invoice inv = ValidForm();
  inv.Lines.push_back(Line{"Zweite", "", "", "0", "C62", "-1", "19"});
  const P want = {{"lines.1.quantity", "Line 2: the quantity is missing or invalid."},
                  {"lines.1.price", "Line 2: the unit price must not be negative – for deductions, enter a negative "
                                    "quantity."}};
  EXPECT_EQ(problems(inv), want);
  // The other tests expect German and may run later in the same process. EXPECT_EQ does not leave
  // the function on a mismatch, so this line is reached even then.
  i18n::SetUI("de");
}

}  // namespace
}  // namespace blv::xrgen
