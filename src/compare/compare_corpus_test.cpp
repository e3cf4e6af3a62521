// Comparisons of real documents from the shared corpus. A pair whose reader is not in the program
// yet is skipped with a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compare/compare.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"

namespace blv::compare {
namespace {

namespace fs = std::filesystem;

// Reads the corpus file rel into doc. Sets skip to the reason when the file is missing or no
// reader of the program handles it; any other read error fails the test.
void read(const std::string& rel, model::Document& doc, std::string& skip) {
  // The function returns void because ASSERT_TRUE leaves it with a plain return. For the same
  // reason a failed assertion ends only this helper, and the caller has to check for it.
  fs::path path = testsupport::CorpusRoot() / rel;
  if (!fs::exists(path)) {
    skip = path.string() + " is missing (set BLV_CORPUS)";
    return;
  }
  auto d = parse::File(path.string());
  // Checked before the assertion, so that an unsupported format leads to a skip while every other
  // read error still fails.
  if (!d && d.error().Is(parse::ErrUnsupported())) {
    skip = "no reader for " + rel + " yet: " + d.error().Message();
    return;
  }
  ASSERT_TRUE(d.has_value()) << rel << ": " << d.error().Message();
  doc = std::move(*d);
}

// A macro and not a function, since both the return and GTEST_SKIP have to leave the test body
// itself. The fatal failure is checked first: doc was not filled then, and the test must not go on
// with an empty document.
#define READ_OR_SKIP(rel, doc)         \
  do {                                 \
    std::string skip_;                 \
    read((rel), (doc), skip_);         \
    if (HasFatalFailure()) return;     \
    if (!skip_.empty()) GTEST_SKIP() << skip_; \
  } while (false)

class CorpusCompare : public ::testing::Test {
 protected:
  // The expected titles, units and notes are German, and the UI language is state shared by all
  // tests of the program, so it is set before each one.
  void SetUp() override { i18n::SetUI("de"); }
};

// ---- the same invoice in CII and in UBL ----

class SyntaxTwins : public CorpusCompare, public ::testing::WithParamInterface<const char*> {};

// Both files have to give the same keys, quantities and prices. An "ok" row alone does not prove
// that a value was read, because a value missing on one side is not counted as a difference.
TEST_P(SyntaxTwins, AgreeOnEveryRow) {
  const std::string name = GetParam();
  model::Document cii, ubl;
  READ_OR_SKIP("zugferd-corpus/XML-Rechnung/CII/" + name + ".cii.xml", cii);
  READ_OR_SKIP("zugferd-corpus/XML-Rechnung/UBL/" + name + ".ubl.xml", ubl);

  Result r = Compare(cii, ubl);
  // Without this check two documents without any rows would pass, as the loop below would have
  // nothing to look at.
  EXPECT_FALSE(r.Rows.empty());
  for (const Row& row : r.Rows) EXPECT_EQ(row.Status, "ok") << row.Key << ": " << row.Note;
  EXPECT_EQ(r.Issues, 0);
  EXPECT_TRUE(r.Notes.empty()) << ::testing::PrintToString(r.Notes);
}

// The names serve both as file names and as test names, so they have to be unique and may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Invoices, SyntaxTwins,
    ::testing::Values("EN16931_1_Teilrechnung", "EN16931_2_Teilrechnung", "EN16931_AbweichenderZahlungsempf",
                      "EN16931_Betriebskostenabrechnung", "EN16931_Einfach", "EN16931_Einfach_DueDate",
                      "EN16931_Einfach_negativePaymentDue", "EN16931_Elektron", "EN16931_ElektronischeAdresse",
                      "EN16931_Gutschrift", "EN16931_Haftpflichtversicherung_Versicherungssteuer",
                      "EN16931_Innergemeinschaftliche_Lieferungen", "EN16931_Kraftfahrversicherung_Bruttopreise",
                      "EN16931_Miete", "EN16931_OEPNV", "EN16931_Physiotherapeut", "EN16931_Rabatte",
                      "EN16931_RechnungsUebertragung", "EN16931_Rechnungskorrektur", "EN16931_Reisekostenabrechnung",
                      "EN16931_SEPA_Prenotification", "EN16931_Sachversicherung_berechneter_Steuersatz",
                      "XRECHNUNG_Betriebskostenabrechnung", "XRECHNUNG_Einfach", "XRECHNUNG_Elektron",
                      "XRECHNUNG_Reisekostenabrechnung",
                      // Its UBL twin states line nets of 1000 against 100; line nets are not compared.
                      "not_validating_full_invoice_based_onTest_EeISI_300_CENfullmodel"),
    [](const auto& info) { return std::string(info.param); });

// ---- two partial invoices of one order ----

TEST_F(CorpusCompare, PartialInvoicesShowWhatTheSecondAdds) {
  // Both are invoices and rank alike, so the first one given stays A.
  model::Document first, second;
  READ_OR_SKIP("zugferd-corpus/XML-Rechnung/CII/EN16931_1_Teilrechnung.cii.xml", first);
  READ_OR_SKIP("zugferd-corpus/XML-Rechnung/CII/EN16931_2_Teilrechnung.cii.xml", second);

  Result r = Compare(first, second);
  EXPECT_EQ(r.Mode, "rechnung");
  EXPECT_TRUE(r.Prices);
  EXPECT_EQ(r.A.Title, "Rechnung 471102 vom 05.06.2018");
  EXPECT_EQ(r.B.Title, "Rechnung 471113 vom 13.06.2018");
  EXPECT_EQ(r.A.Info, "Lieferant GmbH \u00B7 Bestellung 2018-471331 \u00B7 netto 177,49 EUR");
  EXPECT_EQ(r.B.Info, "Lieferant GmbH \u00B7 Bestellung 2018-471331 \u00B7 netto 22,00 EUR");
  EXPECT_TRUE(r.Notes.empty()) << ::testing::PrintToString(r.Notes);  // same seller, order and currency

  struct Want {
    const char *key, *itemID, *name, *qtyA, *qtyB, *unit, *priceA, *priceB, *netA, *netB, *status, *note;
  };
  // The order is that of the first invoice; the second brings no article of its own, or its rows
  // would follow at the end. SFK5 is the one article in both: 4 less 1 gives "Menge +3", and the
  // equal price of 5,50 adds nothing to the status.
  const Want want[] = {
      {"id:KR3M", "KR3M", "Kunstrasen grün 3m breit", "3", "", "m²", "3,33", "", "10,00", "", "nur-a",
       "fehlt in Rechnung"},
      {"id:SFK5", "SFK5", "Schweinesteak", "1", "4", "kg", "5,50", "5,50", "5,50", "22,00", "menge", "Menge +3"},
      {"id:GTRWA5", "GTRWA5", "Mineralwasser Medium", "20", "", "Stück", "5,49", "", "109,80", "", "nur-a",
       "fehlt in Rechnung"},
      {"id:PFA5", "PFA5", "Pfand", "20", "", "Stück", "2,77", "", "55,46", "", "nur-a", "fehlt in Rechnung"},
  };
  // Has to be fatal, since the loop indexes r.Rows by the length of want.
  ASSERT_EQ(r.Rows.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Row& got = r.Rows[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.key);
    EXPECT_EQ(got.Key, w.key);
    EXPECT_EQ(got.ItemID, w.itemID);
    EXPECT_TRUE(got.Name.starts_with(w.name)) << got.Name;  // the water's name runs over two lines
    EXPECT_EQ(got.QtyA, w.qtyA);
    EXPECT_EQ(got.QtyB, w.qtyB);
    EXPECT_EQ(got.Unit, w.unit);
    EXPECT_EQ(got.PriceA, w.priceA);
    EXPECT_EQ(got.PriceB, w.priceB);
    EXPECT_EQ(got.NetA, w.netA);
    EXPECT_EQ(got.NetB, w.netB);
    EXPECT_EQ(got.Status, w.status);
    EXPECT_EQ(got.Note, w.note);
  }
  // Three articles missing in the second invoice and one with another quantity.
  EXPECT_EQ(r.Issues, 4);

  auto page = HTML(r);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  // The page has to state the same count as r.Issues above.
  EXPECT_NE(page->find("4 Positionen weichen ab."), std::string::npos);
}

// ---- quotation and despatch advice ----

TEST_F(CorpusCompare, QuotationAgainstDespatchAdviceComparesQuantities) {
  model::Document quotation, despatch;
  READ_OR_SKIP("ubl/examples/UBL-Quotation-2.1-Example.xml", quotation);
  READ_OR_SKIP("ubl/examples/UBL-DespatchAdvice-2.0-Example.xml", despatch);

  // A quotation ranks before a despatch advice, so both call orders must give the same sides, mode
  // and heading.
  for (bool despatchFirst : {false, true}) {
    Result r = despatchFirst ? Compare(despatch, quotation) : Compare(quotation, despatch);
    EXPECT_EQ(r.Mode, "allgemein") << despatchFirst;
    EXPECT_EQ(r.Heading, "Mengen beider Belege") << despatchFirst;
    // Prices stay out of it although a quotation is involved, because the mode with a despatch
    // advice is chosen on quantities alone.
    EXPECT_FALSE(r.Prices) << despatchFirst;
    EXPECT_EQ(r.A.Kind, "Angebot") << despatchFirst;
    EXPECT_EQ(r.B.Kind, "Lieferschein") << despatchFirst;
  }
}

}  // namespace
}  // namespace blv::compare
