/*
 * Checks that pdfcheck::Run looks up an invoice's number, date, amount and IBAN in the text of its
 * PDF and reports what is missing. The helpers build a document with fixed data and a PDF whose
 * lines the test chooses; Run then writes its outcome into the same document, as items in PDFCheck
 * and as entries in Findings. Labels, values and messages depend on the UI language, which is
 * shared state and has to be set before Run. The parameterised suites vary the printed form of one
 * value, and the last group calls the internal text helpers directly.
 */
#include "pdfcheck/pdfcheck.h"

#include <gtest/gtest.h>

#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "pdfcheck/internal.h"

namespace blv::pdfcheck {
namespace {

using namespace std::chrono;

// Ten words, so that a page with them can be compared.
constexpr const char* kLetter = "Sehr geehrte Damen und Herren, wir berechnen Ihnen folgende Leistungen:";

// The fixed side of the comparison: pages decide only what the PDF prints, never the data.
// Changing a value here shifts the expected strings in nearly all tests below.
model::Document invoice(const fixture::Pages& pages) {
  model::Document d;
  d.SourcePDF = fixture::PDF(pages);
  // The blanks at both ends are deliberate: the item and the message must show the trimmed "RE
  // 2024/17".
  d.Number = " RE 2024/17 ";
  d.IssueDate = model::Date::FromYMD(2024y / 3 / 5);
  d.Currency = "EUR";
  // One decimal in the data, two on display: 1234.5 is expected as "1.234,50" in German and
  // "1,234.50" in English.
  d.Totals.Payable = model::ParseDec("1234.5").value();
  d.Payment.IBAN = "DE89 3704 0044 0532 0130 00";
  return d;
}

// The invoice with one page: the letter, then the given lines.
model::Document invoiceShowing(std::vector<std::string> lines) {
  // The letter alone supplies the ten words Run asks for, so even a single short line after it
  // gets compared.
  lines.insert(lines.begin(), kLetter);
  return invoice({lines});
}

// Looks an item up by its label, which is in the UI language of the Run call; "Zahlbetrag" finds
// nothing after a run in English. PDFCheck must be set, since the optional is dereferenced
// unchecked. The pointer refers into d and is null when the value got no item.
const model::PDFCheckItem* item(const model::Document& d, std::string_view label) {
  for (const auto& i : d.PDFCheck->Items) {
    if (i.Label == label) return &i;
  }
  return nullptr;
}

// Keeps the order of the findings, so a comparison with a list also tests the order in which Run
// reports.
std::vector<std::string> rules(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& f : d.Findings) out.push_back(f.Rule);
  return out;
}

class PDFCheckRun : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so a language left behind by another test has no effect
  // on the German texts expected here.
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_F(PDFCheckRun, FindsEveryValueAndMakesNoFinding) {
  // The number is printed in small letters and without its blank, "re2024/17" against "RE 2024/17"
  // in the data, and must still count as found.
  model::Document d = invoiceShowing(
      {"Rechnung re2024/17 vom 05.03.2024", "Zahlbetrag 1.234,50 EUR", "IBAN DE89 3704 0044 0532 0130 00"});
  pdfcheck::Run(d);
  ASSERT_TRUE(d.PDFCheck.has_value());
  EXPECT_TRUE(d.PDFCheck->Checked);
  EXPECT_EQ(d.PDFCheck->Note, "");
  // Stops the test on a wrong count, because the indexed accesses below would otherwise read past
  // the end.
  ASSERT_EQ(d.PDFCheck->Items.size(), 4u);
  const auto& items = d.PDFCheck->Items;
  EXPECT_EQ(items[0].Label, "Rechnungsnummer");
  EXPECT_EQ(items[0].Value, "RE 2024/17");
  EXPECT_EQ(items[1].Label, "Rechnungsdatum");
  EXPECT_EQ(items[1].Value, "05.03.2024");
  EXPECT_EQ(items[2].Label, "Zahlbetrag");
  EXPECT_EQ(items[2].Value, "1.234,50 EUR");
  EXPECT_EQ(items[3].Label, "IBAN");
  EXPECT_EQ(items[3].Value, "DE89 3704 0044 0532 0130 00");
  for (const auto& i : items) {
    EXPECT_TRUE(i.Found) << i.Label;
    EXPECT_EQ(i.Other, "") << i.Label;
  }
  EXPECT_TRUE(d.Findings.empty());
}

// Four items are not found but only three findings follow: a missing date is shown in the list and
// never warned about, as dates have too many printed forms to be conclusive.
TEST_F(PDFCheckRun, MissingValuesGiveWarningsAndTheDateOnlyAnItem) {
  model::Document d = invoiceShowing({"Rechnung ohne die gesuchten Angaben"});
  pdfcheck::Run(d);
  ASSERT_TRUE(d.PDFCheck.has_value());
  EXPECT_TRUE(d.PDFCheck->Checked);
  for (const auto& i : d.PDFCheck->Items) EXPECT_FALSE(i.Found) << i.Label;
  EXPECT_EQ(rules(d), (std::vector<std::string>{"BLV-PDF-NR", "BLV-PDF-BETRAG", "BLV-PDF-IBAN"}));
  for (const auto& f : d.Findings) {
    EXPECT_EQ(f.Severity, model::Severity::Warning);
    EXPECT_EQ(f.Path, "");
    EXPECT_EQ(f.Line, 0);
  }
  EXPECT_EQ(d.Findings[0].Message,
            "Die Rechnungsnummer RE 2024/17 steht nicht in der PDF-Sichtkopie. Sichtkopie und XML-Daten passen "
            "möglicherweise nicht zusammen.");
  EXPECT_EQ(d.Findings[1].Message,
            "Der Zahlbetrag 1.234,50 EUR aus den XML-Daten steht nicht in der PDF-Sichtkopie. Bitte vor der Zahlung "
            "prüfen.");
  EXPECT_EQ(d.Findings[2].Message, "Die IBAN DE89 3704 0044 0532 0130 00 aus den XML-Daten steht nicht in der "
                                   "PDF-Sichtkopie.");
}

TEST_F(PDFCheckRun, ItemsFollowTheUILanguage) {
  i18n::SetUI("en");
  model::Document d = invoiceShowing({"Nothing of it here"});
  pdfcheck::Run(d);
  // Switched back before the first assertion, since a failing ASSERT leaves the function at once.
  // The items keep their English text because Run stored finished strings.
  i18n::SetUI("de");
  ASSERT_EQ(d.PDFCheck->Items.size(), 4u);
  EXPECT_NE(d.PDFCheck->Items[0].Label, "Rechnungsnummer");
  EXPECT_EQ(d.PDFCheck->Items[1].Value, "5 Mar 2024");
  EXPECT_EQ(d.PDFCheck->Items[2].Value, "1,234.50 EUR");
  EXPECT_EQ(d.PDFCheck->Items[3].Label, "IBAN");
  ASSERT_EQ(d.Findings.size(), 3u);
  EXPECT_NE(d.Findings[1].Message.find("1,234.50 EUR"), std::string::npos) << d.Findings[1].Message;
}

// Without a PDF, Run leaves PDFCheck unset, which differs from a check that was tried and failed.
// With a result already present, a second call must add nothing; otherwise the three warnings of
// this document would become six.
TEST_F(PDFCheckRun, RunsOnceAndOnlyForADocumentWithAPDF) {
  model::Document plain;
  plain.Number = "R-1";
  pdfcheck::Run(plain);
  EXPECT_FALSE(plain.PDFCheck.has_value());
  EXPECT_TRUE(plain.Findings.empty());

  model::Document d = invoiceShowing({"Rechnung ohne Angaben"});
  pdfcheck::Run(d);
  ASSERT_TRUE(d.PDFCheck.has_value());
  // A copy, not a reference: a second run that replaced the result would otherwise be compared
  // with itself.
  model::PDFCheck first = *d.PDFCheck;
  std::size_t findings = d.Findings.size();
  pdfcheck::Run(d);
  EXPECT_EQ(d.Findings.size(), findings);
  EXPECT_EQ(d.PDFCheck->Items.size(), first.Items.size());
  EXPECT_EQ(d.PDFCheck->Checked, first.Checked);
}

// Tests both sides of the limit. The first page has 5 + 4 = 9 words, with "RE2024/17" counting as
// one, and is not compared although the number is there; adding "neun" makes ten, and the number
// is found.
TEST_F(PDFCheckRun, NeedsTenWordsOfText) {
  model::Document nine = invoice({{"eins zwei drei vier fünf", "sechs sieben acht RE2024/17"}});
  pdfcheck::Run(nine);
  ASSERT_TRUE(nine.PDFCheck.has_value());
  EXPECT_FALSE(nine.PDFCheck->Checked);
  EXPECT_EQ(nine.PDFCheck->Note,
            "Die PDF-Sichtkopie enthält keinen lesbaren Text (z. B. ein Scan) – Abgleich nicht möglich.");
  EXPECT_TRUE(nine.PDFCheck->Items.empty());
  EXPECT_TRUE(nine.Findings.empty());

  model::Document ten = invoice({{"eins zwei drei vier fünf", "sechs sieben acht neun RE2024/17"}});
  pdfcheck::Run(ten);
  EXPECT_TRUE(ten.PDFCheck->Checked);
  EXPECT_TRUE(ten.PDFCheck->Items[0].Found);
}

TEST_F(PDFCheckRun, APDFWithoutTextOrUnreadableGivesOnlyANote) {
  // Two pages without lines. The PDF can be read but holds no text, so Unreadable stays false,
  // unlike in the two cases below.
  model::Document empty = invoice({{}, {}});
  pdfcheck::Run(empty);
  EXPECT_FALSE(empty.PDFCheck->Checked);
  EXPECT_EQ(empty.PDFCheck->Note,
            "Die PDF-Sichtkopie enthält keinen lesbaren Text (z. B. ein Scan) – Abgleich nicht möglich.");
  EXPECT_FALSE(empty.PDFCheck->Unreadable);

  model::Document broken = invoice({{kLetter}});
  // Replaces the PDF after the document was built, so the page passed to invoice plays no part;
  // only the header is still that of a PDF.
  broken.SourcePDF = "%PDF-1.7\n kaputt";
  pdfcheck::Run(broken);
  ASSERT_TRUE(broken.PDFCheck.has_value());
  EXPECT_FALSE(broken.PDFCheck->Checked);
  EXPECT_EQ(broken.PDFCheck->Note, "Der Text der PDF-Sichtkopie ist nicht lesbar – Abgleich nicht möglich.");
  EXPECT_TRUE(broken.PDFCheck->Unreadable);
  EXPECT_TRUE(broken.PDFCheck->Items.empty());
  EXPECT_TRUE(broken.Findings.empty());

  // Pages that would decode far more content than allowed: not read, rather than compared as empty.
  model::Document bomb = invoice({{kLetter}});
  bomb.SourcePDF = fixture::RepeatedFormPDF(30, 200, 16u << 20);
  pdfcheck::Run(bomb);
  EXPECT_FALSE(bomb.PDFCheck->Checked);
  EXPECT_EQ(bomb.PDFCheck->Note, "Der Text der PDF-Sichtkopie ist nicht lesbar – Abgleich nicht möglich.");
  EXPECT_TRUE(bomb.PDFCheck->Unreadable);
  EXPECT_TRUE(bomb.Findings.empty());
}

// Only the first 30 pages are searched. They hold 300 words, so the check does take place, and the
// values on the page after them are reported as missing.
TEST_F(PDFCheckRun, ValuesOnlyOnPage31CountAsNotFound) {
  fixture::Pages pages(30, std::vector<std::string>{kLetter});
  // Each value is in a form that other tests expect to be found, so only the page number can
  // explain the result.
  pages.push_back({"RE2024/17 05.03.2024 1.234,50 DE89370400440532013000"});
  model::Document d = invoice(pages);
  pdfcheck::Run(d);
  EXPECT_TRUE(d.PDFCheck->Checked);
  for (const auto& i : d.PDFCheck->Items) EXPECT_FALSE(i.Found) << i.Label;
}

// A value the data lacks gets no item at all, rather than one that is not found. A number of
// blanks counts as lacking, and an unset payable amount falls back to the total with tax: 99
// becomes "99,00 EUR".
TEST_F(PDFCheckRun, ValuesAreAbsentFromTheItemsWhenTheDataHasNone) {
  model::Document d = invoiceShowing({"Summe brutto 99,00"});
  d.Number = "  ";
  d.IssueDate = {};
  d.Totals.Payable = {};
  d.Totals.TaxInclusive = model::ParseDec("99").value();
  d.Payment.IBAN = "";
  pdfcheck::Run(d);
  ASSERT_EQ(d.PDFCheck->Items.size(), 1u);
  EXPECT_EQ(d.PDFCheck->Items[0].Label, "Zahlbetrag");
  EXPECT_EQ(d.PDFCheck->Items[0].Value, "99,00 EUR");
  EXPECT_TRUE(d.PDFCheck->Items[0].Found);

  // A fresh document, so PDFCheck is unset again and Run does its work. Neither amount is set now,
  // which leaves number, date and IBAN.
  d = invoiceShowing({"ohne Betrag"});
  d.Totals.Payable = {};
  d.Currency = "";
  pdfcheck::Run(d);
  EXPECT_EQ(d.PDFCheck->Items.size(), 3u);
  EXPECT_EQ(item(d, "Zahlbetrag"), nullptr);
}

// One printed form and whether it must be found. The label is more than a name: AmountForms reads
// its beginning to choose the sign of the amount.
struct FoundCase {
  const char* label;
  std::vector<std::string> lines;
  bool found;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside the
// struct; failures then show the label instead of raw bytes.
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.label; }

class DateForms : public ::testing::TestWithParam<FoundCase> {};

// Does not use the PDFCheckRun fixture, hence sets the language itself. A date that is not found
// must not lead to a finding either.
TEST_P(DateForms, FindTheIssueDate) {
  i18n::SetUI("de");
  model::Document d = invoiceShowing(GetParam().lines);
  pdfcheck::Run(d);
  ASSERT_NE(item(d, "Rechnungsdatum"), nullptr);
  EXPECT_EQ(item(d, "Rechnungsdatum")->Found, GetParam().found);
  for (const auto& f : d.Findings) EXPECT_NE(f.Rule, "BLV-PDF-DATUM");
}

// Both slash orders count, so 03/05/2024 matches 5 March although it may also be read as 3 May.
// "05. März 2024" is found because it contains "5. März 2024". The month name is compared with its
// case, which is why "MÄRZ" fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateForms,
    ::testing::Values(FoundCase{"two-digit day and month", {"Datum: 05.03.2024"}, true},
                      FoundCase{"without leading zeros", {"Datum: 5.3.2024"}, true},
                      FoundCase{"two-digit year", {"Datum: 05.03.24"}, true},
                      FoundCase{"ISO order", {"Datum: 2024-03-05"}, true},
                      FoundCase{"slashes day first", {"Datum: 05/03/2024"}, true},
                      FoundCase{"slashes month first", {"Datum: 03/05/2024"}, true},
                      FoundCase{"long form", {"Berlin, 5. März 2024"}, true},
                      FoundCase{"long form without blank", {"Berlin, 5.März 2024"}, true},
                      FoundCase{"long form inside a leading zero", {"Berlin, 05. März 2024"}, true},
                      FoundCase{"long form over a line break", {"Berlin, 5.", "März 2024"}, true},
                      FoundCase{"month name in capitals", {"Berlin, 5. MÄRZ 2024"}, false},
                      FoundCase{"English month", {"Berlin, 5 March 2024"}, false},
                      FoundCase{"no date", {"Berlin"}, false}));

class AmountForms : public ::testing::TestWithParam<FoundCase> {};

TEST_P(AmountForms, FindThePayableAmount) {
  i18n::SetUI("de");
  model::Document d = invoiceShowing(GetParam().lines);
  // The sign in the data follows from the label, so renaming a case that starts with "negative"
  // changes what it tests.
  if (std::string_view(GetParam().label).starts_with("negative")) d.Totals.Payable = model::ParseDec("-1234.5").value();
  pdfcheck::Run(d);
  ASSERT_NE(item(d, "Zahlbetrag"), nullptr);
  EXPECT_EQ(item(d, "Zahlbetrag")->Found, GetParam().found);
  auto all = rules(d);
  bool warned = std::ranges::find(all, "BLV-PDF-BETRAG") != all.end();
  EXPECT_EQ(warned, !GetParam().found);
}

// Both decimals must be printed: "1.234,5" does not match 1.234,50. A negative amount needs its
// sign, as U+2212 or as a hyphen; the same digits without one count as missing and give the
// warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, AmountForms,
    ::testing::Values(FoundCase{"German form", {"Zahlbetrag 1.234,50 EUR"}, true},
                      FoundCase{"without thousands points", {"Zahlbetrag 1234,50"}, true},
                      FoundCase{"English form", {"Amount due 1,234.50"}, true},
                      FoundCase{"English without thousands commas", {"Amount due 1234.50"}, true},
                      FoundCase{"thousands set apart by a blank", {"Zahlbetrag 1 234,50"}, true},
                      FoundCase{"thousands set apart by a no-break space", {"Zahlbetrag 1\u00A0234,50"}, true},
                      FoundCase{"thousands set apart by a line break", {"Zahlbetrag 1", "234,50"}, true},
                      FoundCase{"one decimal only", {"Zahlbetrag 1.234,5"}, false},
                      FoundCase{"apostrophe", {"Zahlbetrag 1'234.50"}, false},
                      FoundCase{"negative with minus sign", {"Gutschrift \u22121.234,50 EUR"}, true},
                      FoundCase{"negative with hyphen", {"Gutschrift -1.234,50 EUR"}, true},
                      FoundCase{"negative with hyphen in English form", {"Credit -1,234.50"}, true},
                      FoundCase{"negative printed without sign", {"Gutschrift 1.234,50 EUR"}, false}));

struct IBANCase {
  const char* label;
  std::vector<std::string> lines;
  bool found;
  // The other valid IBAN found in the text, in groups of four; empty when there is none or when
  // the expected one was found.
  const char* other;
  model::Severity severity;  // of the finding, when there is one
  bool finding;
};

void PrintTo(const IBANCase& c, std::ostream* os) { *os << c.label; }

class IBANSearch : public ::testing::TestWithParam<IBANCase> {};

// Three outcomes: the expected IBAN is there and nothing is reported; only a different valid one
// is there, which is an error; or no valid one is recognised, which is a warning.
TEST_P(IBANSearch, ComparesTheIBAN) {
  i18n::SetUI("de");
  const auto& c = GetParam();
  model::Document d = invoiceShowing(c.lines);
  pdfcheck::Run(d);
  const model::PDFCheckItem* i = item(d, "IBAN");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->Found, c.found);
  EXPECT_EQ(i->Other, c.other);
  // Filtered by rule because these pages show neither number nor amount, so Findings holds their
  // warnings too.
  std::vector<const model::Finding*> found;
  for (const auto& f : d.Findings) {
    if (f.Rule == "BLV-PDF-IBAN") found.push_back(&f);
  }
  ASSERT_EQ(found.size(), c.finding ? 1u : 0u);
  if (c.finding) {
    EXPECT_EQ(found[0]->Severity, c.severity);
  }
}

// The expected IBAN is found in small letters, but a foreign one in small letters is not
// recognised and gives only the warning. In the BIC case the match must end after the 22
// characters of the IBAN and not run on into "COBADEFFXXX". Where finding is false, the severity
// is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, IBANSearch,
    ::testing::Values(
        IBANCase{"with blanks", {"IBAN: DE89 3704 0044 0532 0130 00"}, true, "", model::Severity::Note, false},
        IBANCase{"without blanks", {"IBAN: DE89370400440532013000"}, true, "", model::Severity::Note, false},
        IBANCase{"in small letters", {"iban: de89 3704 0044 0532 0130 00"}, true, "", model::Severity::Note, false},
        IBANCase{"with another one", {"DE89370400440532013000 oder GB82 WEST 1234 5698 7654 32"}, true, "",
                 model::Severity::Note, false},
        IBANCase{"only another valid one", {"IBAN: GB82 WEST 1234 5698 7654 32"}, false, "GB82 WEST 1234 5698 7654 32",
                 model::Severity::Error, true},
        IBANCase{"another one followed by a BIC", {"IBAN DE02120300000000202051 COBADEFFXXX"}, false,
                 "DE02 1203 0000 0000 2020 51", model::Severity::Error, true},
        IBANCase{"another one with wrong check digits", {"IBAN: DE00 3704 0044 0532 0130 00"}, false, "",
                 model::Severity::Warning, true},
        IBANCase{"another one in small letters", {"iban: gb82 west 1234 5698 7654 32"}, false, "",
                 model::Severity::Warning, true},
        IBANCase{"none", {"Zahlung per Lastschrift"}, false, "", model::Severity::Warning, true}));

TEST_F(PDFCheckRun, AnotherIBANIsNamedInTheError) {
  model::Document d = invoiceShowing({"IBAN: GB82 WEST 1234 5698 7654 32"});
  pdfcheck::Run(d);
  // The IBAN finding comes after those for number and amount, so it is the last one.
  ASSERT_EQ(d.Findings.back().Rule, "BLV-PDF-IBAN");
  EXPECT_EQ(d.Findings.back().Message,
            "Die PDF-Sichtkopie nennt die IBAN GB82 WEST 1234 5698 7654 32, die XML-Daten aber DE89 3704 0044 0532 "
            "0130 00. Maßgeblich für die Zahlung sind die XML-Daten – bitte beim Lieferanten über eine bekannte "
            "Telefonnummer nachfragen.");
}

// The text searches themselves.

TEST(TextSearch, WordsAreSeparatedByEveryUnicodeWhiteSpace) {
  // Runs of white space become one blank and the ends are trimmed: U+0085 and the blank after it
  // give a single separator.
  std::string text = "  Re\u00A0Nr\u0085 17\n\t2024\u2003x\u3000 ";
  EXPECT_EQ(internal::normalize(text), "Re Nr 17 2024 x");
  // Compacting drops white space and capitalises, so "re 2024/17" and "RE2024/17" become equal. ß
  // stays, as its usual capital form would be two letters.
  EXPECT_EQ(internal::compact("re 2024/17 straße\u00A0ä"), "RE2024/17STRAßEÄ");  // one code point at a time
  EXPECT_EQ(internal::normalize(""), "");
}

TEST(TextSearch, ShortDateForms) {
  EXPECT_EQ(internal::dateForms(5, 3, 2024),
            (std::vector<std::string>{"05.03.2024", "5.3.2024", "05.03.24", "2024-03-05", "05/03/2024", "03/05/2024"}));
  // The year is cut to two digits with its zero kept: 2000 gives "00", not "0".
  EXPECT_EQ(internal::dateForms(31, 12, 2000)[2], "31.12.00");
}

TEST(TextSearch, AmountVariants) {
  // Takes the German form and derives the rest: without points, with points and commas exchanged,
  // that without commas, and with blanks for the points.
  auto v = internal::amountVariants("1.234.567,89");
  EXPECT_EQ(v, (std::array<std::string, 5>{"1.234.567,89", "1234567,89", "1,234,567.89", "1234567.89",
                                           "1 234 567,89"}));
  EXPECT_EQ(internal::amountVariants("\u22125,00")[2], "\u22125.00");
}

TEST(TextSearch, IBANsTakeTheLongestValidPrefixOfEachMatch) {
  // The first match could run on into the BIC; it is shortened until the check digits hold.
  // Results come back without blanks, whatever the text had.
  EXPECT_EQ(internal::ibans("Konto DE89 3704 0044 0532 0130 00 COBADEFFXXX und GB82WEST12345698765432."),
            (std::vector<std::string>{"DE89370400440532013000", "GB82WEST12345698765432"}));
  // Nothing is returned for wrong check digits, for small letters, or when a letter stands
  // directly before the country code.
  EXPECT_TRUE(internal::ibans("DE00370400440532013000 de89370400440532013000 XDE89370400440532013000").empty());
  EXPECT_EQ(internal::group("DE89370400440532013000"), "DE89 3704 0044 0532 0130 00");
  // Exactly four characters stay one group, with no blank at the end.
  EXPECT_EQ(internal::group("ABCD"), "ABCD");
}

}  // namespace
}  // namespace blv::pdfcheck
