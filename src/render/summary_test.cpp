// Side-panel summaries of built documents as golden JSON, with the rule each case shows checked
// directly. Run with BLV_UPDATE_GOLDEN=1 to rewrite the files under testdata/summary after a
// deliberate change, and review the difference.
#include "render/summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "i18n/i18n.h"
#include "render/giro.h"
#include "testsupport/doc_builder.h"
#include "testsupport/golden.h"

namespace blv::render {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testsupport::Company;
using testsupport::Day;
using testsupport::DocBuilder;
using testsupport::Item;
using testsupport::Num;

// A real PNG image (the payment code of a small transfer).
std::string somePNG() {
  // If no image can be made, the result is an empty string and the attachment built from it has no
  // data.
  return giroPNG("Nordlicht", "DE02120300000000202051", "", "x", Num("1")).value_or("");
}

// Name and TradingName differ, so a check can tell which of the two the summary or the payment
// code took.
model::Party seller() {
  model::Party p = Company("Nordlicht Technik GmbH", "Hafenstraße 12", "20457", "Hamburg");
  p.TradingName = "Nordlicht";
  return p;
}

model::Party buyer() { return Company("Stadtwerke Linz", "Hauptplatz 1", "4020", "Linz", "AT"); }

// The IBAN is stored in blocks of four with blanks, which lets the invoice case show that IBANRaw
// comes out without them. Builders that need a direct debit or another reference start from this
// transfer and overwrite single fields.
model::Payment transfer() {
  model::Payment p;
  p.MeansCode = "58";
  p.AccountName = "Nordlicht Technik GmbH";
  p.IBAN = "DE02 1203 0000 0000 2020 51";
  p.BIC = "BYLADEM1001";
  p.Remittance = "RE-2025-0042 Kd 4711";
  p.TermsText = "Zahlbar innerhalb von 30 Tagen netto.";
  p.Skonto = {{10, Num("2"), Num("")}};
  return p;
}

// An invoice with sub-lines, every kind of attachment, findings of every severity and a PDF check.
model::Document invoice() {
  model::Line service = Item("10", "Wartung Lüftungsanlage", "6", "HUR", "95", "19");
  // A nested line: the document has two top-level lines and three in total, and the invoice case
  // expects LineCount to be 2.
  service.Sub = {Item("10.1", "Filterwechsel", "2", "C62", "0", "19")};
  model::Line parts = Item("LONG-LINE-ID-20", "Taschenfilter F7", "40", "C62", "18.5", "19");
  model::Document doc = DocBuilder(model::Kind::Invoice)
                            .Number("RE-2025-0042")
                            .TypeCode("380")
                            .Issued("2025-03-03")
                            .Due("2025-04-02")
                            .Currency("EUR")
                            .Seller(seller())
                            .Buyer(buyer())
                            .Line(service)
                            .Line(parts)
                            .FileName("rechnung.pdf", "XRechnung 3.0")
                            .Totalled()
                            .Build();
  doc.Syntax = "CII";
  doc.Version = "urn:cen.eu:en16931:2017#compliant#urn:xeinkauf.de:kosit:xrechnung_3.0";
  // Set after Build(), so it replaces whatever total is there. The lines come to 6 × 95 + 40 ×
  // 18.5 = 1310 before tax, so an expected 1.234,50 can only stem from this field.
  doc.Totals.Payable = Num("1234.5");
  doc.Payment = transfer();
  doc.SourcePDF = "%PDF-1.7 carrier";

  model::Attachment photo;
  photo.Filename = "foto.png";
  photo.Description = "Foto der Anlage";
  photo.Data = somePNG();
  photo.LineIDs = {"10", "LONG-LINE-ID-20", "99"};
  photo.AutoLinked = true;
  photo.Manual = {"10"};
  model::Attachment link;
  link.ID = "Stundenzettel";
  // Equal to the ID, which serves as display name when there is no file name; the expected "desc"
  // is therefore empty.
  link.Description = "Stundenzettel";
  // This attachment has a URI but no Data, hence the expected empty size text and a byte count of
  // 0.
  link.URI = "https://example.com/stunden";
  link.MimeType = "url";
  model::Attachment pdf;
  // The upper-case extension and the empty MIME type belong together: the expected
  // "application/pdf" cannot come from the declared type.
  pdf.Filename = "lieferschein.PDF";
  pdf.MimeType = "";
  // 9 bytes of header and 2000 of filler give 2009 bytes, so the size shown is stable from run to
  // run.
  pdf.Data = std::string("%PDF-1.4\n") + std::string(2000, 'x');
  doc.Attachments = {photo, link, pdf};
  // Keys follow the list order, giving A1 to A3, and are assigned once the list is complete so
  // that they match the final positions.
  for (std::size_t i = 0; i < doc.Attachments.size(); ++i) doc.Attachments[i].Key = "A" + std::to_string(i + 1);

  // The fourth entry casts 7 to the enum, a value that matches none of the three severities used
  // above it. It has to count as information, so the expected totals are 1 error, 1 warning and 2
  // infos.
  doc.Findings = {
      {model::Severity::Error, "BR-CO-10", "Summe der Positionen stimmt nicht", "/Invoice/Total", 41},
      {model::Severity::Warning, "BLV-IBAN", "IBAN auffällig", "/Invoice/Payment", 17},
      {model::Severity::Note, "", "Hinweis ohne Regel", "", 0},
      {static_cast<model::Severity>(7), "X-UNKNOWN", "unbekannte Schwere", "/Invoice", 3},
  };
  // One item agrees and one does not: the amount 1.234,50 stands against 1.243,50 with two digits
  // swapped, so the golden file shows both outcomes.
  doc.PDFCheck = model::PDFCheck{true,
                                 "",
                                 {{"Rechnungsnummer", "RE-2025-0042", true, ""},
                                  {"Zahlbetrag", "1.234,50 EUR", false, "1.243,50"}}};
  return doc;
}

// The base for most of the smaller cases: the invoice's lines, parties, transfer data and payable
// amount of 1234.5 stay, while findings, attachments and the PDF parts are emptied. Changing
// invoice() therefore changes the golden files of every builder that starts here.
model::Document lowerCaseEuro() {
  model::Document doc = invoice();
  // A payment code is still expected with this spelling, so the currency has to be compared
  // without regard to case.
  doc.Currency = "eur";
  doc.Findings.clear();
  doc.Attachments.clear();
  doc.PDFCheck.reset();
  doc.SourcePDF.clear();
  return doc;
}

model::Document directDebit59() {
  model::Document doc = lowerCaseEuro();
  doc.Currency = "EUR";
  doc.Payment.MeansCode = "59";
  // Blank but not empty, so the summary must trim before it decides whether the document brings
  // its own text. The expected "SEPA-Lastschrift" then comes from the means code.
  doc.Payment.MeansText = "  ";
  doc.Payment.CreditorID = "DE98ZZZ09999999999";
  return doc;
}

// The means code stays at 58 from transfer(), so the expected direct debit cannot come from the
// code. The document's own text is expected as Means in place of a name for code 58.
model::Document mandate() {
  model::Document doc = lowerCaseEuro();
  doc.Payment.MandateRef = "M-2025-01";
  doc.Payment.MeansText = "Lastschrift zum Fälligkeitstag";
  return doc;
}

// Carries complete transfer data, yet the case expects a payment section without a payment code,
// so it is the kind of document that rules the code out.
model::Document creditNote() {
  model::Document doc = DocBuilder(model::Kind::CreditNote)
                            .Number("GS-7")
                            .TypeCode("381")
                            .Issued("2025-03-05")
                            .Currency("EUR")
                            .Seller(seller())
                            .Buyer(buyer())
                            .Line(Item("1", "Gutschrift Rücksendung", "1", "C62", "250", "19"))
                            .FileName("gutschrift.xml", "XRechnung 3.0")
                            .Totalled()
                            .Build();
  doc.Syntax = "UBL";
  doc.Payment = transfer();
  // With no remittance text the reference has to fall back to the document number, "GS-7".
  doc.Payment.Remittance = "";
  return doc;
}

// Pairs the quotation kind with type code 380. The title must still follow the kind, and the
// payment section must be missing although transfer data is set.
model::Document quotation380() {
  model::Document doc = DocBuilder(model::Kind::Quotation)
                            .Number("AN-2025-007")
                            .TypeCode("380")
                            .Issued("2025-03-03")
                            .Currency("EUR")
                            .Seller(seller())
                            .Buyer(buyer())
                            .Line(Item("1", "Taschenfilter F7", "40", "C62", "18.5", "19"))
                            .FileName("angebot.xml", "UBL Quotation")
                            .Totalled()
                            .Build();
  doc.Syntax = "UBL";
  doc.Payment = transfer();
  return doc;
}

// The amounts, the currency and the payment data are put in by hand after Build(). An empty
// Payable and a missing payment section in the summary are thus due to the kind and not to absent
// data.
model::Document despatch() {
  model::Line pallet = Item("1", "Taschenfilter F7", "40", "C62", "", "");
  // The sub-line must not be counted: LineCount is expected to be 1.
  pallet.Sub = {Item("1.1", "Palette", "1", "C62", "", "")};
  model::Document doc = DocBuilder(model::Kind::DespatchAdvice)
                            .Number("LS-881")
                            .Issued("2025-02-27")
                            .Seller(seller())
                            .Buyer(buyer())
                            .Line(pallet)
                            .FileName("lieferschein.xml", "UBL DespatchAdvice")
                            .Build();
  doc.Syntax = "UBL";
  doc.Currency = "EUR";
  doc.Totals.Payable = Num("740");
  doc.Totals.TaxInclusive = Num("740");
  doc.Payment = transfer();
  return doc;
}

// With the type code emptied the title can come only from the kind: "Beleg" in German and
// "Document" in English.
model::Document kindOther() {
  model::Document doc = lowerCaseEuro();
  doc.Kind = model::Kind::Other;
  doc.TypeCode = "";
  doc.Number = "B-1";
  return doc;
}

// The blanks around 384 have to be trimmed before the lookup. The listed type then replaces the
// general title, giving "Rechnungskorrektur".
model::Document kindOtherListedType() {
  model::Document doc = kindOther();
  doc.TypeCode = " 384 ";
  return doc;
}

model::Document partialInvoice() {
  model::Document doc = lowerCaseEuro();
  doc.TypeCode = "326";
  // A default Dec is unset, which differs from an amount of zero. Only an unset payable amount
  // lets the tax-inclusive 99.5 take its place.
  doc.Totals.Payable = model::Dec();
  doc.Totals.TaxInclusive = Num("99.5");
  return doc;
}

model::Document tradingNameOnly() {
  model::Document doc = lowerCaseEuro();
  doc.Seller.Name = "";
  doc.Seller.TradingName = "Nordlicht Technik";
  // The account name is blank and the seller's name empty, so the payment code has to reach the
  // third choice, the trading name.
  doc.Payment.AccountName = " ";
  doc.Buyer.Name = "";
  doc.Buyer.TradingName = "Stadtwerke";
  return doc;
}

model::Document checkWithoutItems() {
  model::Document doc = lowerCaseEuro();
  doc.SourcePDF = "%PDF-1.7";
  doc.PDFCheck = model::PDFCheck{false, "Der Text der PDF-Sichtkopie ist nicht lesbar – Abgleich nicht möglich.", {}};
  // Not a date that can be read. The summary is expected to show the text unchanged, while the
  // unset due date below becomes an empty string.
  doc.IssueDate = Day("3. März");
  doc.DueDate = model::Date();
  return doc;
}

// Only the kind is set. It shows that an invoice always gets a payment section here, with empty
// texts and an empty skonto list in place of missing keys.
model::Document bare() {
  model::Document doc;
  doc.Kind = model::Kind::Invoice;
  return doc;
}

// One golden comparison together with its direct checks. The name and lang pair forms the file
// name and must be unique, while make may be shared, as the German and English runs of invoice do.
// The builder is a plain function pointer, so the document is built inside the test after the UI
// language is set.
struct SummaryCase {
  const char* name;
  const char* lang;
  model::Document (*make)();
  // The rule the case shows, checked on the record and its JSON.
  std::function<void(const model::Document&, const Summary&, const ordered_json&)> check;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name << "." << c.lang; }

class GoldenSummary : public ::testing::TestWithParam<SummaryCase> {
 protected:
  // The UI language outlives a test, so it is put back here even if the body stopped early.
  void TearDown() override { i18n::SetUI("de"); }
};

// Sets the language, builds the document, summarises it once and hands the record and its JSON to
// the case's check before comparing the text. A failed ASSERT inside check returns only from that
// callback, so the golden comparison still runs and both failures are reported.
TEST_P(GoldenSummary, MatchesTheReviewedFile) {
  const auto& c = GetParam();
  i18n::SetUI(c.lang);
  const model::Document doc = c.make();
  const Summary s = Summarize(doc);
  // ordered_json keeps the keys in the order they were written, so the order of fields is part of
  // what the golden file fixes.
  ordered_json j = s;
  // Has to run before the placeholder is written below, because the callbacks look at the payment
  // code's real presence in j.
  c.check(doc, s, j);

  // The payment code is checked through its inputs; the file shows only that it is there.
  if (j.contains("payment") && j["payment"].contains("giroCode")) j["payment"]["giroCode"] = "<EPC payment code>";
  // The comparison is byte for byte, so the final newline belongs to the golden format.
  const std::string actual = j.dump(2) + "\n";
  const fs::path golden = fs::path(BLV_TESTDATA_DIR) / "summary" / (std::string(c.name) + "." + c.lang + ".json");
  if (testsupport::RewriteGolden(golden, actual)) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, testsupport::ReadFile(golden));
}

// The payment code of the summary is the one made for name and the document's transfer data.
void expectGiroFor(const std::string& name, const model::Document& doc, const Summary& s) {
  // Guards the dereferences below. ASSERT macros leave through a plain return, which is why this
  // helper has to return void.
  ASSERT_TRUE(s.Payment);
  // The same choice the summary is expected to make: for partialInvoice() Payable is unset, so
  // 99.5 is used; otherwise Payable wins.
  const model::Dec& amount = doc.Totals.Payable.IsSet() ? doc.Totals.Payable : doc.Totals.TaxInclusive;
  std::string want = giroCode(name, s.Payment->IBANRaw, doc.Payment.BIC, s.Payment->Reference, amount);
  // Without this, two empty strings would compare equal and a document that yields no code at all
  // would pass.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(s.Payment->GiroCode, want);
}

void noPaymentKey(const model::Document&, const Summary& s, const ordered_json& j) {
  EXPECT_FALSE(s.Payment);
  // Checked apart from the record because the key must be left out altogether; contains() would be
  // true for a key holding null.
  EXPECT_FALSE(j.contains("payment"));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, GoldenSummary,
    ::testing::Values(
        SummaryCase{"invoice", "de", invoice,
                    [](const model::Document& doc, const Summary& s, const ordered_json& j) {
                      // The amount is grouped by the UI language and carries the currency here,
                      // while Payment->Amount holds the bare number.
                      EXPECT_EQ(s.Payable, "1.234,50 EUR");
                      EXPECT_EQ(s.Payment->Amount, "1.234,50");
                      EXPECT_EQ(s.Payment->IBANRaw, "DE02120300000000202051");
                      // Account name and seller name are the same in this document; the trading
                      // name "Nordlicht" would give a different code.
                      expectGiroFor("Nordlicht Technik GmbH", doc, s);
                      EXPECT_EQ(s.LineCount, 2);
                      EXPECT_EQ(s.Errors, 1);
                      EXPECT_EQ(s.Warnings, 1);
                      EXPECT_EQ(s.Infos, 2);
                      // Index 3 is the finding with the out-of-range severity; it must get both
                      // the class and the label of a note.
                      EXPECT_EQ(j["findings"][3]["severity"], "info");
                      EXPECT_EQ(j["findings"][3]["label"], "Hinweis");
                      // Image with data; a link without data; a PDF recognised by its name.
                      EXPECT_EQ(j["attachments"][0]["preview"], "image");
                      // Line IDs are turned into the running numbers of the lines: "10" is the
                      // first line and "LONG-LINE-ID-20" the second.
                      EXPECT_EQ(j["attachments"][0]["positions"], ordered_json({"1", "2", "99"}));
                      EXPECT_EQ(j["attachments"][1]["desc"], "");
                      EXPECT_EQ(j["attachments"][1]["mime"], "url");
                      EXPECT_EQ(j["attachments"][1]["size"], "");
                      EXPECT_EQ(j["attachments"][1]["bytes"], 0);
                      // Empty lists have to be written as [] and not as null, so a reader of the
                      // JSON can loop over them without a check.
                      EXPECT_EQ(j["attachments"][1]["lineIds"], ordered_json::array());
                      EXPECT_EQ(j["attachments"][1]["positions"], ordered_json::array());
                      EXPECT_EQ(j["attachments"][2]["mime"], "application/pdf");
                      EXPECT_EQ(j["attachments"][2]["preview"], "pdf");
                      EXPECT_TRUE(s.FromPDF);
                    }},
        SummaryCase{"invoice", "en", invoice,
                    [](const model::Document&, const Summary& s, const ordered_json&) {
                      EXPECT_EQ(s.Payable, "1,234.50 EUR");
                      EXPECT_EQ(s.Payment->Amount, "1,234.50");
                      EXPECT_EQ(s.KindTitle, "Invoice");
                      EXPECT_EQ(s.IssueDate, "3 Mar 2025");
                    }},
        SummaryCase{"lower_case_euro", "de", lowerCaseEuro,
                    [](const model::Document& doc, const Summary& s, const ordered_json& j) {
                      expectGiroFor("Nordlicht Technik GmbH", doc, s);
                      EXPECT_EQ(j["findings"], ordered_json::array());
                      EXPECT_EQ(s.Errors + s.Warnings + s.Infos, 0);
                      EXPECT_EQ(j["attachments"], ordered_json::array());
                      EXPECT_FALSE(j.contains("pdfCheck"));
                    }},
        SummaryCase{"direct_debit_code_59", "de", directDebit59,
                    [](const model::Document&, const Summary& s, const ordered_json& j) {
                      EXPECT_TRUE(s.Payment->DirectDebit);
                      // IBAN and amount are both present, so it is the direct debit alone that
                      // suppresses the code: there is nothing for the recipient to transfer.
                      EXPECT_FALSE(j["payment"].contains("giroCode"));
                      EXPECT_EQ(s.Payment->Means, "SEPA-Lastschrift");
                    }},
        SummaryCase{"direct_debit_mandate", "de", mandate,
                    [](const model::Document&, const Summary& s, const ordered_json& j) {
                      EXPECT_TRUE(s.Payment->DirectDebit);
                      EXPECT_FALSE(j["payment"].contains("giroCode"));
                      EXPECT_EQ(s.Payment->Means, "Lastschrift zum Fälligkeitstag");
                    }},
        SummaryCase{"credit_note", "de", creditNote,
                    [](const model::Document&, const Summary& s, const ordered_json& j) {
                      EXPECT_EQ(s.Kind, "creditnote");
                      // The lines below dereference the payment section, so a missing one has to
                      // end this callback here.
                      ASSERT_TRUE(s.Payment);
                      EXPECT_FALSE(j["payment"].contains("giroCode"));
                      EXPECT_EQ(s.Payment->Reference, "GS-7");
                    }},
        SummaryCase{"quotation_380", "de", quotation380,
                    [](const model::Document& doc, const Summary& s, const ordered_json& j) {
                      EXPECT_EQ(s.KindTitle, "Angebot");
                      EXPECT_EQ(s.Kind, "quotation");
                      // The total is still shown for a quotation; only the request to pay is
                      // dropped.
                      EXPECT_FALSE(s.Payable.empty());
                      noPaymentKey(doc, s, j);
                    }},
        SummaryCase{"despatch", "de", despatch,
                    [](const model::Document& doc, const Summary& s, const ordered_json& j) {
                      EXPECT_EQ(s.Kind, "despatch");
                      EXPECT_EQ(s.Payable, "");
                      EXPECT_EQ(s.LineCount, 1);
                      noPaymentKey(doc, s, j);
                    }},
        SummaryCase{"kind_other", "de", kindOther,
                    [](const model::Document& doc, const Summary& s, const ordered_json& j) {
                      // The class falls back to "invoice" while the title stays neutral, so
                      // neither value can be derived from the other.
                      EXPECT_EQ(s.Kind, "invoice");
                      EXPECT_EQ(s.KindTitle, "Beleg");
                      noPaymentKey(doc, s, j);
                    }},
        SummaryCase{"kind_other", "en", kindOther,
                    [](const model::Document&, const Summary& s, const ordered_json&) {
                      EXPECT_EQ(s.KindTitle, "Document");
                    }},
        SummaryCase{"kind_other_listed_type", "de", kindOtherListedType,
                    [](const model::Document&, const Summary& s, const ordered_json&) {
                      EXPECT_EQ(s.KindTitle, "Rechnungskorrektur");
                    }},
        SummaryCase{"partial_invoice_326", "de", partialInvoice,
                    [](const model::Document& doc, const Summary& s, const ordered_json&) {
                      EXPECT_EQ(s.KindTitle, "Teilrechnung");
                      // Without a payable amount the tax-inclusive total is due.
                      EXPECT_EQ(s.Payable, "99,50 eur");
                      expectGiroFor("Nordlicht Technik GmbH", doc, s);
                    }},
        SummaryCase{"trading_name_only", "de", tradingNameOnly,
                    [](const model::Document& doc, const Summary& s, const ordered_json&) {
                      EXPECT_EQ(s.Seller, "Nordlicht Technik");
                      EXPECT_EQ(s.Buyer, "Stadtwerke");
                      expectGiroFor("Nordlicht Technik", doc, s);
                    }},
        SummaryCase{"check_without_items", "de", checkWithoutItems,
                    [](const model::Document&, const Summary& s, const ordered_json& j) {
                      EXPECT_EQ(j["pdfCheck"]["items"], ordered_json::array());
                      EXPECT_FALSE(s.PDFCheck->Checked);
                      EXPECT_EQ(s.IssueDate, "3. März");
                      EXPECT_EQ(s.DueDate, "");
                    }},
        SummaryCase{"check_without_items", "en", checkWithoutItems,
                    [](const model::Document&, const Summary& s, const ordered_json&) {
                      // The document holds this note in German and the summary translates it, so
                      // the wording in checkWithoutItems() must stay one that the translation
                      // knows.
                      EXPECT_EQ(s.PDFCheck->Note, "The text of the PDF copy cannot be read – no comparison possible.");
                    }},
        SummaryCase{"bare_invoice", "de", bare, [](const model::Document&, const Summary& s, const ordered_json& j) {
                      EXPECT_EQ(s.Payable, "");
                      EXPECT_EQ(s.Payment->Amount, "");
                      EXPECT_EQ(s.Payment->Means, "");
                      EXPECT_FALSE(j["payment"].contains("giroCode"));
                      EXPECT_EQ(j["payment"]["skonto"], ordered_json::array());
                    }}));

// The document says "de" while the UI says "en", so each English text below shows which of the two
// was followed.
TEST(Summary, ReadsTheUILanguageOnceAndNotTheDocumentLanguage) {
  i18n::SetUI("en");
  model::Document doc = invoice();
  doc.Language = "de";
  Summary s = Summarize(doc);
  // Switched back before the expectations run: the summary must already hold finished strings,
  // since a label translated on access would now come out in German.
  i18n::SetUI("de");
  EXPECT_EQ(s.Subject, "Invoice No. RE-2025-0042");
  EXPECT_EQ(s.Findings[1].Label, "Warning");
  ASSERT_EQ(s.Payment->Skonto.size(), 1u);
  // Only the start is compared, because what follows in the sentence is left to the golden files.
  EXPECT_TRUE(s.Payment->Skonto[0].starts_with("2% cash discount for payment within 10 days")) << s.Payment->Skonto[0];
  EXPECT_EQ(s.IssueDate, "3 Mar 2025");
}

TEST(Summary, DescriptionEqualToTheDisplayNameIsLeftOut) {
  model::Document doc = bare();
  model::Attachment a;
  a.Key = "A1";
  a.Filename = "plan.pdf";
  a.Description = "plan.pdf";
  doc.Attachments = {a};
  // The list already holds a copy of the first version, so this changes only the second
  // attachment. One trailing blank is enough to make the description differ, as the comparison is
  // exact and does not trim.
  a.Description = "plan.pdf ";
  doc.Attachments.push_back(a);
  Summary s = Summarize(doc);
  EXPECT_EQ(s.Attachments[0].Desc, "");
  EXPECT_EQ(s.Attachments[1].Desc, "plan.pdf ");
}

}  // namespace
}  // namespace blv::render
