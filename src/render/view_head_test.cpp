// The head of the view: language and flags, subject and titles, parties, information and
// reference rows, notes, sender, legal and footer lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/view.h"
#include "render/view_test_print.h"
#include "testsupport/doc_builder.h"

namespace blv::render {
namespace {

using testsupport::Company;
using testsupport::Day;
using testsupport::DocBuilder;
using Strings = std::vector<std::string>;

// Both return a reference into the catalogue. One test compares the address of EN() with the
// view's L, which holds only while Get hands out the same object for a language.
const i18n::Lang& DE() { return i18n::Get("de"); }
const i18n::Lang& EN() { return i18n::Get("en"); }

// Leaves the time at zero, so views built with these options have no generation text unless a test
// sets Now.
Options In(const std::string& lang) {
  Options o;
  o.Lang = lang;
  return o;
}

using testsupport::FixedNow;

// The expected title differs from the subject just when a number or type is joined by a seller
// name: the name is appended after a dash.
struct SubjectCase {
  model::Kind kind;
  const char* typeCode;
  const char* number;
  const char* seller;
  const char* lang;
  const char* subject;
  const char* title;
};

void PrintTo(const SubjectCase& c, std::ostream* os) {
  *os << static_cast<int>(c.kind) << " '" << c.typeCode << "' '" << c.number << "' " << c.lang;
}

class Subject : public ::testing::TestWithParam<SubjectCase> {};

// The seller's name goes in after Build, so an empty name in the table really is empty in the
// document.
TEST_P(Subject, FollowsKindTypeCodeNumberAndSeller) {
  const auto& c = GetParam();
  model::Document doc = DocBuilder(c.kind).TypeCode(c.typeCode).Number(c.number).Build();
  doc.Seller.Name = c.seller;
  view v = newView(doc, In(c.lang));
  EXPECT_EQ(v.Subject, c.subject);
  EXPECT_EQ(v.Title, c.title);
}

// The table shows how a title is picked. The type code is trimmed and, for a return, matched
// regardless of case. An unknown code falls back to the kind's title on an invoice (999) but is
// printed as it stands on a despatch advice (ZZ9). A quotation keeps its own title even with code
// 380, and a missing number drops the "Nr." part as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, Subject,
    ::testing::Values(
        SubjectCase{model::Kind::Invoice, "", "", "", "de", "Rechnung", "Rechnung"},
        SubjectCase{model::Kind::Invoice, "380", "R-1", "ACME GmbH", "de", "Rechnung Nr. R-1",
                    "Rechnung Nr. R-1 – ACME GmbH"},
        SubjectCase{model::Kind::Invoice, "326", "", "", "de", "Teilrechnung", "Teilrechnung"},
        SubjectCase{model::Kind::Invoice, " 326 ", "", "", "en", "Partial invoice", "Partial invoice"},
        SubjectCase{model::Kind::Invoice, "999", "", "", "de", "Rechnung", "Rechnung"},
        SubjectCase{model::Kind::Quotation, "380", "", "", "de", "Angebot", "Angebot"},
        SubjectCase{model::Kind::CreditNote, "381", "G-7", "", "en", "Credit note No. G-7", "Credit note No. G-7"},
        SubjectCase{model::Kind::DespatchAdvice, "RETURN", "", "", "de", "Rücksendung", "Rücksendung"},
        SubjectCase{model::Kind::DespatchAdvice, "return", "LS-4", "", "en", "Return No. LS-4", "Return No. LS-4"},
        SubjectCase{model::Kind::DespatchAdvice, "delivery", "", "", "de", "Lieferschein", "Lieferschein"},
        SubjectCase{model::Kind::DespatchAdvice, "ZZ9", "", "", "de", "ZZ9", "ZZ9"},
        SubjectCase{model::Kind::Other, "", "", "", "de", "Beleg", "Beleg"}));

// The connecting word is translated along with the date, and it disappears when the date is
// missing, so the short head then equals the subject.
TEST(ViewHead, ShortHeadAddsTheIssueDateInTheDocumentLanguage) {
  model::Document doc = DocBuilder().Number("R-1").Issued("2025-03-01").Build();
  view de = newView(doc, In("de"));
  EXPECT_EQ(de.ShortDate, "01.03.2025");
  EXPECT_EQ(de.ShortHead, "Rechnung Nr. R-1 vom 01.03.2025");
  view en = newView(doc, In("en"));
  EXPECT_EQ(en.ShortHead, "Invoice No. R-1 of 1 Mar 2025");

  doc.IssueDate = {};
  EXPECT_EQ(newView(doc, In("de")).ShortHead, "Rechnung Nr. R-1");
}

// The class and the title are chosen separately: Kind::Other shares the class "invoice" but has
// the title "Beleg".
TEST(ViewHead, KindFlagsAndOptions) {
  struct Case {
    model::Kind kind;
    const char* kindClass;
    const char* title;
    bool prices;
  };
  const Case cases[] = {
      {model::Kind::Other, "invoice", "Beleg", true},
      {model::Kind::Invoice, "invoice", "Rechnung", true},
      {model::Kind::CreditNote, "creditnote", "Gutschrift", true},
      {model::Kind::Quotation, "quotation", "Angebot", true},
      {model::Kind::DespatchAdvice, "despatch", "Lieferschein", false},
  };
  Options opt = In("de");
  // Requested for all five kinds, so the false value on the despatch advice comes from its missing
  // prices and not from the options.
  opt.Carry = true;
  opt.ColorPrint = true;
  for (const auto& c : cases) {
    model::Document doc = DocBuilder(c.kind).Currency("CHF").FileName("a.xml", "EN 16931 (UBL)").Build();
    view v = newView(doc, opt);
    EXPECT_EQ(v.KindClass, c.kindClass);
    EXPECT_EQ(v.Kind, c.title);
    EXPECT_EQ(v.HasPrices, c.prices);
    EXPECT_EQ(v.Carry, c.prices) << "carry rows only for documents with prices";
    EXPECT_TRUE(v.ColorPrint);
    EXPECT_EQ(v.Currency, "CHF");
    EXPECT_EQ(v.Standard, "EN 16931 (UBL)");
  }
}

// A regional tag is reduced to its base language, "en-GB" to "en", and a language without a
// catalogue such as "fr" falls back to German, dates included.
TEST(ViewHead, LanguageAndGenerationTime) {
  model::Document doc = DocBuilder().Build();
  Options opt = In("en-GB");
  opt.Now = FixedNow();
  view en = newView(doc, opt);
  EXPECT_EQ(en.Lang, "en");
  EXPECT_EQ(en.L, &EN());
  EXPECT_EQ(en.Lbl.Pos, "Line");
  EXPECT_EQ(en.Generated, "10 Mar 2025, 09:30");

  opt.Lang = "fr";
  view fallback = newView(doc, opt);
  EXPECT_EQ(fallback.Lang, "de");
  EXPECT_EQ(fallback.Generated, "10.03.2025 09:30");

  EXPECT_EQ(newView(doc, Options{}).Generated, "") << "zero time";
}

// The label is the expected outcome: which of the two names the reference gets, or that it is
// dropped.
struct BuyerRefCase {
  const char* ref;
  const char* label;  // nullptr: no row
};

class BuyerReference : public ::testing::TestWithParam<BuyerRefCase> {};

// The document has nothing else that fills an information row, so the whole list can be compared.
// The value must come through unchanged with BT-10 beside it.
TEST_P(BuyerReference, IsLabelledLeitwegIDOrYourReference) {
  const auto& c = GetParam();
  model::Document doc = DocBuilder().Build();
  doc.BuyerReference = c.ref;
  view v = newView(doc, In("de"));
  std::vector<kv> want;
  if (c.label != nullptr) want.push_back({c.label, c.ref, "BT-10"});
  EXPECT_EQ(v.Info, want);
}

// Placeholders for "not available", a lone hyphen and blank text give no row. The last three each
// miss one condition of looksLikeLeitweg: "12-3" has 4 bytes, "A-1234" starts with a letter and
// "123456" has no hyphen.
INSTANTIATE_TEST_SUITE_P(Cases, BuyerReference,
                         ::testing::Values(BuyerRefCase{"N/A", nullptr}, BuyerRefCase{"n/a", nullptr},
                                           BuyerRefCase{"Na", nullptr}, BuyerRefCase{"-", nullptr},
                                           BuyerRefCase{"   ", nullptr}, BuyerRefCase{"991-12345-67", "Leitweg-ID"},
                                           BuyerRefCase{"04011000-1234512345-06", "Leitweg-ID"},
                                           BuyerRefCase{"12-3", "Ihre Referenz"},
                                           BuyerRefCase{"A-1234", "Ihre Referenz"},
                                           BuyerRefCase{"123456", "Ihre Referenz"}));

// The first two cases sit on either side of the length limit, with 6 and 5 bytes; the other two
// fail on the leading character and the missing hyphen.
TEST(LooksLikeLeitweg, NeedsHyphenLengthAndLeadingDigit) {
  EXPECT_TRUE(looksLikeLeitweg("1-2345"));
  EXPECT_FALSE(looksLikeLeitweg("1-234"));
  EXPECT_FALSE(looksLikeLeitweg("x1-2345"));
  EXPECT_FALSE(looksLikeLeitweg("123456"));
}

// Fills the sources of thirteen information rows, so that a test can check their order and what a
// kind leaves out. The buyer has two ids because only the first may be shown.
model::Document FullHead(model::Kind kind) {
  model::Document doc = DocBuilder(kind).Number("R-1").Issued("2025-03-01").Due("2025-03-31").Build();
  doc.ValidUntil = Day("2025-04-30");
  doc.DeliveryDate = Day("2025-02-27");
  doc.Period.Start = Day("2025-02-01");
  doc.Period.End = Day("2025-02-28");
  doc.OrderRef = "B-77";
  doc.BuyerReference = "991-12345-67";
  doc.ProjectRef = "P-9";
  doc.Buyer.IDs = {"K-1001", "K-2"};
  doc.Seller.Contact = {"Eva Berg", "+49 30 1234", "eva@example.com"};
  return doc;
}

// The whole list is compared, so a moved, extra or missing row fails. The contact's single record
// is spread over three rows, and the validity date has no business term.
TEST(ViewInfo, RowsInPageOrderWithTheirTerms) {
  view v = newView(FullHead(model::Kind::Invoice), In("de"));
  const std::vector<kv> want = {
      {"Rechnungsnr.", "R-1", "BT-1"},
      {"Datum", "01.03.2025", "BT-2"},
      {"Gültig bis", "30.04.2025", ""},
      {"Fällig am", "31.03.2025", "BT-9"},
      {"Lieferdatum", "27.02.2025", "BT-72"},
      {"Leistungszeitraum", "01.02.2025 – 28.02.2025", "BG-14"},
      {"Ihre Bestellung", "B-77", "BT-13"},
      {"Leitweg-ID", "991-12345-67", "BT-10"},
      {"Projekt", "P-9", "BT-11"},
      {"Kundennr.", "K-1001", "BT-46"},
      {"Ansprechpartner", "Eva Berg", "BT-41"},
      {"Telefon", "+49 30 1234", "BT-42"},
      {"E-Mail", "eva@example.com", "BT-43"},
  };
  EXPECT_EQ(v.Info, want);

  view en = newView(FullHead(model::Kind::CreditNote), In("en"));
  ASSERT_FALSE(en.Info.empty());
  EXPECT_EQ(en.Info[0], (kv{"Credit note no.", "R-1", "BT-1"}));
  // Index 5 is the period because the number, three dates and the delivery date come before it in
  // both languages; a new row above it shifts this index.
  EXPECT_EQ(en.Info[5], (kv{"Service period", "1 Feb 2025 – 28 Feb 2025", "BG-14"}));
}

// With nothing but a number set, the list has exactly one row. Kind::Other borrows the invoice
// label.
TEST(ViewInfo, NumberLabelByKind) {
  const std::pair<model::Kind, const char*> cases[] = {
      {model::Kind::Other, "Rechnungsnr."},
      {model::Kind::Invoice, "Rechnungsnr."},
      {model::Kind::CreditNote, "Gutschriftsnr."},
      {model::Kind::Quotation, "Angebotsnr."},
      {model::Kind::DespatchAdvice, "Lieferschein-Nr."},
  };
  for (const auto& [kind, label] : cases) {
    view v = newView(DocBuilder(kind).Number("7").Build(), In("de"));
    ASSERT_EQ(v.Info.size(), 1u);
    EXPECT_EQ(v.Info[0].K, label);
  }
}

// The document does carry buyer ids, so the missing row is due to the kind.
TEST(ViewInfo, DespatchAdviceShowsNoCustomerNumber) {
  view v = newView(FullHead(model::Kind::DespatchAdvice), In("de"));
  for (const auto& r : v.Info) EXPECT_NE(r.K, "Kundennr.");
}

// An open period is worded with the end it has ("bis ..."), and the contact's empty name and
// e-mail leave no rows behind.
TEST(ViewInfo, PeriodWithOneEndAndContactWithOnlyAPhone) {
  model::Document doc = DocBuilder().Build();
  doc.Period.End = Day("2025-02-28");
  doc.Seller.Contact.Phone = "0800 1";
  view v = newView(doc, In("de"));
  const std::vector<kv> want = {{"Leistungszeitraum", "bis 28.02.2025", "BG-14"}, {"Telefon", "0800 1", "BT-42"}};
  EXPECT_EQ(v.Info, want);
}

// Labels in the document are German and serve as the keys for translation. A value of blanks is
// dropped even though its label is known, and the buyer's electronic address follows after the
// references.
TEST(ViewRefs, ReaderLabelsAndValuesInTheDocumentLanguage) {
  model::Document doc = DocBuilder().Build();
  doc.References = {{"Vertrag", "V-1", "BT-12"},
                    {"Vorausgegangene Rechnung", "R-0 vom 05.02.2026", "BT-25"},
                    {"Objektkennung", "  ", "BT-18"},
                    {"Beteiligte Partei (Spediteur)", "Trans AG", ""}};
  doc.Buyer.ElectronicAddr = "buyer@example.org";

  const std::vector<kv> de = {{"Vertrag", "V-1", "BT-12"},
                              {"Vorausgegangene Rechnung", "R-0 vom 05.02.2026", "BT-25"},
                              {"Beteiligte Partei (Spediteur)", "Trans AG", ""},
                              {"Käufer: elektronische Adresse", "buyer@example.org", "BT-49"}};
  EXPECT_EQ(newView(doc, In("de")).Refs, de);
  // Inside a label, just the known part is translated and the bracketed text stays as read. The
  // date within a value is rewritten too, from "vom 05.02.2026" to "of 5 Feb 2026".
  const std::vector<kv> en = {{"Contract", "V-1", "BT-12"},
                              {"Preceding invoice", "R-0 of 5 Feb 2026", "BT-25"},
                              {"Involved party (Spediteur)", "Trans AG", ""},
                              {"Buyer: electronic address", "buyer@example.org", "BT-49"}};
  EXPECT_EQ(newView(doc, In("en")).Refs, en);
}

// Type codes 389 and 261 both bring the note, with blanks around the code ignored. Here the buyer
// has no name, so the text falls back to a general term for the recipient.
TEST(ViewNotes, SelfBillingNoteGoesFirst) {
  model::Document doc = DocBuilder(model::Kind::CreditNote).TypeCode(" 389 ").Build();
  doc.Seller.Name = "ACME GmbH";
  doc.Notes = {"Erste Notiz", "Zweite Notiz"};
  const Strings de = {
      "Gutschrift im Gutschriftsverfahren (§ 14 Abs. 2 UStG): ausgestellt von dem Leistungsempfänger als "
      "Leistungsempfänger; abgerechnet wird die Leistung von ACME GmbH.",
      "Erste Notiz", "Zweite Notiz"};
  EXPECT_EQ(newView(doc, In("de")).Notes, de);

  // The reverse of the first case: now the buyer is named and the seller is not, so "the supplier"
  // stands in at the other place.
  doc.TypeCode = "261";
  doc.Seller.Name = "";
  doc.Buyer.Name = "Stadt Beispiel";
  const Strings en = {
      "Self-billed credit note (section 14 (2) of the German VAT Act): issued by Stadt Beispiel as the recipient of "
      "the supply; it settles the supply made by the supplier.",
      "Erste Notiz", "Zweite Notiz"};
  EXPECT_EQ(newView(doc, In("en")).Notes, en);

  // An ordinary credit note keeps its own notes and gets no extra one in front.
  doc.TypeCode = "381";
  EXPECT_EQ(newView(doc, In("de")).Notes, (Strings{"Erste Notiz", "Zweite Notiz"}));
}

struct AddressCase {
  model::Address address;
  const char* lang;  // nullptr: no language
  Strings lines;
};

class AddressLines : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressLines, KeepLinesJoinPlaceAndNameForeignCountries) {
  const auto& c = GetParam();
  EXPECT_EQ(addressLines(c.lang ? &i18n::Get(c.lang) : nullptr, c.address), c.lines);
}

// The braces fill Address by position, and four of the five members take strings; reordering them
// in the model would still compile but mix up the cases.
model::Address Addr(Strings lines, std::string zip, std::string city, std::string sub, std::string country) {
  return model::Address{std::move(lines), std::move(zip), std::move(city), std::move(sub), std::move(country)};
}

// Street lines keep their blanks, while the joined place is trimmed (" 123 " gives "123"). Country
// codes are recognised in lower case, a missing language gives the German name, and an unknown
// code such as "xq" is printed in capitals in place of a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressLines,
    ::testing::Values(
        AddressCase{Addr({"Hauptstr. 1", "  Hof 2 "}, "50667", "Köln", "", "DE"), "de",
                    {"Hauptstr. 1", "  Hof 2 ", "50667 Köln"}},
        AddressCase{Addr({}, "1010", "Wien", "", "AT"), "de", {"1010 Wien", "ÖSTERREICH"}},
        AddressCase{Addr({}, "1010", "Wien", "", "at"), "en", {"1010 Wien", "AUSTRIA"}},
        AddressCase{Addr({}, "1010", "Wien", "", "AT"), nullptr, {"1010 Wien", "ÖSTERREICH"}},
        AddressCase{Addr({}, "", "Springfield", "IL", "us"), "de", {"Springfield", "IL", "VEREINIGTE STAATEN"}},
        AddressCase{Addr({}, "", "", "", "xq"), "en", {"XQ"}},
        AddressCase{Addr({}, " 123 ", "", "", ""), "de", {"123"}}));

// A separator at the end or two bars with a blank between them leave no empty piece, and tabs
// count as white space to be collapsed.
TEST(LegalParts, SplitsAtLineFeedsBarsAndDoubleSlashes) {
  EXPECT_EQ(legalParts("  Amtsgericht  Köln\nHRB 123 //  Geschäftsführer:\tMax Muster | | "),
            (Strings{"Amtsgericht Köln", "HRB 123", "Geschäftsführer: Max Muster"}));
  EXPECT_EQ(legalParts(" \n "), Strings{});
  EXPECT_EQ(legalParts("a//b//"), (Strings{"a", "b"}));
}

TEST(LegalLines, PiecesArePackedIntoLinesOf140Characters) {
  model::Document doc = DocBuilder().Build();
  doc.Seller.LegalInfo = "Sitz  Köln\nHRB 123 // Geschäftsführer: Max";
  EXPECT_EQ(newView(doc, In("de")).LegalLines, (Strings{"Sitz Köln · HRB 123 · Geschäftsführer: Max"}));

  const std::string a60(60, 'a'), b60(60, 'b'), c60(60, 'c'), long150(150, 'x');
  // 60 + 3 + 60 = 123 characters fit on the first line, but the third piece would bring it to 186
  // and starts a new one. A piece longer than the limit is not cut: it stands alone on its line,
  // and "d" cannot join it.
  doc.Seller.LegalInfo = a60 + "|" + b60 + "|" + c60 + "|" + long150 + "|d";
  EXPECT_EQ(newView(doc, In("de")).LegalLines, (Strings{a60 + " · " + b60, c60, long150, "d"}));

  // Characters are counted, not bytes: 68 + 3 + 69 = 140 fits on one line.
  std::string umlauts;
  for (int i = 0; i < 68; ++i) umlauts += "ä";
  const std::string a69(69, 'a');
  doc.Seller.LegalInfo = umlauts + "//" + a69;
  EXPECT_EQ(newView(doc, In("de")).LegalLines, (Strings{umlauts + " · " + a69}));
  // One more character makes 141, so the second piece moves to a line of its own.
  doc.Seller.LegalInfo = umlauts + "//" + a69 + "a";
  EXPECT_EQ(newView(doc, In("de")).LegalLines, (Strings{umlauts, a69 + "a"}));
}

// The label is added when nothing in the id falls in the range from "A" to "z"; digits, hyphens
// and slashes lie outside it. The id is trimmed first, and a blank one stays empty instead of
// becoming a label without a number.
TEST(RegisterText, DigitsOnlyGetTheRegisterLabel) {
  EXPECT_EQ(registerText(DE(), "12345"), "Register-Nr. 12345");
  EXPECT_EQ(registerText(EN(), " 12345 "), "Register no. 12345");
  EXPECT_EQ(registerText(DE(), "123-45/6"), "Register-Nr. 123-45/6");
  EXPECT_EQ(registerText(DE(), "HRB 12345"), "HRB 12345");
  EXPECT_EQ(registerText(DE(), " 12_3 "), "12_3") << "'_' lies between 'A' and 'z'";
  EXPECT_EQ(registerText(DE(), "  "), "");
}

// The texts draw on different parts of the address: the return line takes the name, the first
// street line and the place, so "Gebäude B" is missing there, while the sender lines join the full
// address into one line.
TEST(ViewParties, PartyLinesReturnLineAndSenderLines) {
  model::Document doc = DocBuilder().Build();
  doc.Seller = Company("ACME GmbH", "Hauptstr. 1", "50667", "Köln");
  doc.Seller.Address.Lines.push_back("Gebäude B");
  doc.Seller.TradingName = "ACME";
  doc.Seller.ElectronicAddr = "rechnung@acme.example";
  doc.Buyer = Company("Stadt Beispiel", "", "1010", "Wien", "AT");

  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Seller.Name, "ACME GmbH");
  EXPECT_EQ(v.Seller.Lines, (Strings{"ACME", "Hauptstr. 1", "Gebäude B", "50667 Köln"}));
  EXPECT_EQ(v.Buyer.Name, "Stadt Beispiel");
  EXPECT_EQ(v.Buyer.Lines, (Strings{"1010 Wien", "ÖSTERREICH"}));
  EXPECT_EQ(v.ReturnLine, "ACME GmbH · Hauptstr. 1 · 50667 Köln");
  EXPECT_EQ(v.SenderLines,
            (Strings{"ACME", "Hauptstr. 1 · Gebäude B · 50667 Köln", "E-Rechnung: rechnung@acme.example"}));

  // With the address emptied and the electronic address blank, the repeated trading name is the
  // one thing left that could give a sender line.
  doc.Seller.TradingName = "ACME GmbH";
  doc.Seller.Address = {};
  doc.Seller.ElectronicAddr = " ";
  view bare = newView(doc, In("en"));
  EXPECT_EQ(bare.ReturnLine, "ACME GmbH");
  EXPECT_EQ(bare.SenderLines, Strings{}) << "trading name equal to the name is not repeated";
}

// The first document has neither bank nor tax data and so gets a single column. The full one shows
// the IBAN in groups of four and the register label that a legal id of digits receives.
TEST(ViewFooter, ColumnsOfSellerBankAndTaxIds) {
  model::Document doc = DocBuilder().Build();
  doc.Seller = Company("ACME GmbH", "Hauptstr. 1", "50667", "Köln");
  EXPECT_EQ(newView(doc, In("de")).Footer, (std::vector<Strings>{{"ACME GmbH", "Hauptstr. 1 · 50667 Köln"}}));

  doc.Payment.BankName = "Sparkasse";
  doc.Payment.IBAN = "DE02120300000000202051";
  doc.Payment.BIC = "BYLADEM1001";
  doc.Seller.VATID = "DE123456789";
  doc.Seller.TaxNumber = "215/5000/1234";
  doc.Seller.LegalID = "12345";
  const std::vector<Strings> en = {
      {"ACME GmbH", "Hauptstr. 1 · 50667 Köln"},
      {"Sparkasse", "IBAN DE02 1203 0000 0000 2020 51", "BIC BYLADEM1001"},
      {"VAT ID DE123456789", "Tax no. 215/5000/1234", "Register no. 12345"},
  };
  EXPECT_EQ(newView(doc, In("en")).Footer, en);

  // The seller is cleared before the legal id is set, as the reset would wipe it. The tax column
  // then moves to the front, so a column's index does not tell what it holds.
  doc.Seller = {};
  doc.Payment = {};
  doc.Seller.LegalID = "HRB 1";
  EXPECT_EQ(newView(doc, In("de")).Footer, (std::vector<Strings>{{"HRB 1"}})) << "empty columns are left out";
}

}  // namespace
}  // namespace blv::render
