// The view's stamp, draft mark, attachments, extras, findings note and origin note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "render/view.h"
#include "render/view_test_print.h"
#include "testsupport/doc_builder.h"

namespace blv::render {
namespace {

using testsupport::DocBuilder;
using testsupport::Item;
using Strings = std::vector<std::string>;

using testsupport::FixedNow;

// The fixed clock makes the received date of the stamp and the time in the origin note
// predictable: 10 March 2025, 09:30.
Options In(const std::string& lang) {
  Options o;
  o.Lang = lang;
  o.Now = FixedNow();
  return o;
}

// Sets the three values that decide how a field is shown. Choices, source and the required flag
// keep their defaults, so a test that needs them sets them afterwards.
StampField Field(std::string label, std::string kind, std::string value) {
  StampField f;
  f.Label = std::move(label);
  f.Kind = std::move(kind);
  f.Value = std::move(value);
  return f;
}

// With neither title nor fields in the options, the stamp depends on the kind of document. Credit
// notes and other kinds share the title of the invoice.
TEST(ViewStamp, EmptyStampIsTheFactoryStampOfTheKindForToday) {
  const std::pair<model::Kind, const char*> cases[] = {
      {model::Kind::Invoice, "Rechnungsprüfung"},
      {model::Kind::Other, "Rechnungsprüfung"},
      {model::Kind::CreditNote, "Rechnungsprüfung"},
      {model::Kind::Quotation, "Angebotsprüfung"},
      {model::Kind::DespatchAdvice, "Wareneingang"},
  };
  for (const auto& [kind, title] : cases) {
    view v = newView(DocBuilder(kind).Build(), In("de"));
    EXPECT_EQ(v.Stamp.Title, title);
    ASSERT_FALSE(v.Stamp.Fields.empty());
    EXPECT_EQ(v.Stamp.Fields[0].Label, "Eingegangen am");
    // The date comes from the clock in the options, not from the document.
    EXPECT_EQ(v.Stamp.Fields[0].Value, "10.03.2025");
    EXPECT_TRUE(v.ShowStamp);
  }
  // The factory stamp is written in German and passes through the same translation as a user's
  // stamp. Its value 10.03.2025 has the shape of a date and is therefore rewritten to 10 Mar 2025.
  view en = newView(DocBuilder().Build(), In("en"));
  EXPECT_EQ(en.Stamp.Title, "Invoice approval");
  EXPECT_EQ(en.Stamp.Fields[0].Label, "Received on");
  EXPECT_EQ(en.Stamp.Fields[0].Value, "10 Mar 2025");
  EXPECT_EQ(en.Stamp.Fields[1].Label, "Cost centre");
}

// The title is enough to keep the factory stamp away, so no fields are added to it. Hiding changes
// the flag and leaves title and columns in place.
TEST(ViewStamp, TitleOnlyStampIsKeptAndHiddenStampStillPrepared) {
  Options opt = In("de");
  opt.Stamp.Title = "Eingang";
  opt.Stamp.Columns = 2;
  opt.HideStamp = true;
  view v = newView(DocBuilder().Build(), opt);
  EXPECT_EQ(v.Stamp.Title, "Eingang");
  EXPECT_EQ(v.Stamp.Fields, std::vector<StampField>{});
  EXPECT_EQ(v.Stamp.Columns, 2);
  EXPECT_FALSE(v.ShowStamp);
}

TEST(ViewStamp, FieldsAreTranslatedDroppedAndFixed) {
  Options opt = In("en");
  // Carries choices, a source and the required flag, to show that these survive while the label is
  // translated.
  StampField select = Field("Kostenstelle", "select", "K1");
  select.Options = {"K1", "K2"};
  select.Source = "costcenter";
  select.Required = true;
  // Five fields go in and four come out. The first has no label and is dropped together with its
  // value. The second has none either, but is fixed and so uses its value as the label. The check
  // field keeps its x, and the fixed field with a label loses its value.
  opt.Stamp.Fields = {Field("", "text", "verloren"), Field("", "fixed", "Nur intern"),
                      Field("sachlich richtig", "check", "x"), Field("Hinweis", "fixed", "weg"), select};
  view v = newView(DocBuilder().Build(), opt);
  StampField selectShown = select;
  selectShown.Label = "Cost centre";
  const std::vector<StampField> want = {Field("Nur intern", "fixed", ""), Field("factually correct", "check", "x"),
                                        Field("Note", "fixed", ""), selectShown};
  EXPECT_EQ(v.Stamp.Fields, want);
  // Fields without a title still count as the user's own stamp, so the title stays empty and isn't
  // taken from the factory stamp.
  EXPECT_EQ(v.Stamp.Title, "");
}

// A field's kind and value, with the value expected in the view for the given language.
struct StampDateCase {
  const char* lang;
  const char* kind;
  const char* value;
  const char* shown;
};

class StampDate : public ::testing::TestWithParam<StampDateCase> {};

// The label is the same in all cases and never empty, since a field without one would be dropped
// before its value could be checked.
TEST_P(StampDate, DateValuesFollowTheDocumentLanguage) {
  const auto& c = GetParam();
  Options opt = In(c.lang);
  opt.Stamp.Fields = {Field("Datum", c.kind, c.value)};
  view v = newView(DocBuilder().Build(), opt);
  ASSERT_EQ(v.Stamp.Fields.size(), 1u);
  EXPECT_EQ(v.Stamp.Fields[0].Value, c.shown);
}

// Rewriting needs another language than German, a kind other than sign or check, and a real date
// as the whole text. Blanks around the date are tolerated and disappear with the rewriting.
// 31.02.2025 has the right shape but isn't in the calendar, 3.2.2025 is too short, and the text
// with a word before the date is too long, so these three stay as they are.
INSTANTIATE_TEST_SUITE_P(Cases, StampDate,
                         ::testing::Values(StampDateCase{"en", "date", "03.02.2025", "3 Feb 2025"},
                                           StampDateCase{"en", "", " 03.02.2025 ", "3 Feb 2025"},
                                           StampDateCase{"en", "select", "03.02.2025", "3 Feb 2025"},
                                           StampDateCase{"en", "sign", "03.02.2025", "03.02.2025"},
                                           StampDateCase{"en", "check", "03.02.2025", "03.02.2025"},
                                           StampDateCase{"en", "date", "31.02.2025", "31.02.2025"},
                                           StampDateCase{"en", "date", "3.2.2025", "3.2.2025"},
                                           StampDateCase{"en", "text", "am 03.02.2025", "am 03.02.2025"},
                                           StampDateCase{"de", "date", "03.02.2025", "03.02.2025"}));

TEST(ViewStamp, ValidLogoBecomesDataURLAndBytes) {
  Options opt = In("de");
  // A PNG signature followed by plain text. It is no complete picture, so the test relies on the
  // logo being accepted without decoding the image.
  const std::string png = "\x89PNG\r\n\x1a\n-logo-";
  opt.Stamp.Title = "Eingang";
  opt.Stamp.Logo = "data:image/png;base64," + EncodeBase64(png);
  view v = newView(DocBuilder().Build(), opt);
  EXPECT_EQ(v.StampLogo.Text, opt.Stamp.Logo);
  EXPECT_EQ(v.stampLogo, png);
  EXPECT_EQ(v.Stamp.Logo, "") << "the logo travels beside the stamp";

  // The bytes stay the same and just the declared type changes. A refused logo must leave both the
  // data URL and the raw bytes empty.
  opt.Stamp.Logo = "data:image/jpeg;base64," + EncodeBase64(png);
  view bad = newView(DocBuilder().Build(), opt);
  EXPECT_TRUE(bad.StampLogo.empty());
  EXPECT_EQ(bad.stampLogo, "");
}

// The mark is a word in the document's language rather than a flag, and an empty text means that
// there is none.
TEST(ViewDraft, MarkOnlyWhenAskedFor) {
  Options opt = In("en");
  EXPECT_EQ(newView(DocBuilder().Build(), opt).Draft, "");
  opt.Draft = true;
  EXPECT_EQ(newView(DocBuilder().Build(), opt).Draft, "DRAFT");
  opt.Lang = "de";
  EXPECT_EQ(newView(DocBuilder().Build(), opt).Draft, "ENTWURF");
}

// The data has two empty states: nullopt for an attachment without content, and an empty string
// for content of zero length. Key, id, description and links are left for the test to set.
model::Attachment Att(std::string filename, std::string mime, std::optional<std::string> data) {
  model::Attachment a;
  a.Filename = std::move(filename);
  a.MimeType = std::move(mime);
  a.Data = std::move(data);
  return a;
}

TEST(ViewAttachments, ImagesBelowFourMiBGetAThumbnail) {
  // Exactly at the limit of 4194304 bytes, while the second file is one byte shorter. As the
  // comparison is strict, the first gets no thumbnail and the second does.
  std::string big(4194304, 'x');
  // Replaces four characters by four, so the length stays exact. These leading bytes are what lets
  // the type be recognised in the file that has neither name nor declared type.
  big.replace(0, 4, "\x89PNG");
  const std::string small = big.substr(0, big.size() - 1);
  model::Document doc = DocBuilder().Attachment(Att("gross.png", "", big)).Attachment(Att("", "", small)).Build();
  view v = newView(doc, In("de"));
  ASSERT_EQ(v.Attach.size(), 2u);

  const attView& a = v.Attach[0];
  EXPECT_EQ(a.Key, "A1");
  // Both files show the same rounded size, so the text doesn't reveal on which side of the limit a
  // file lies.
  EXPECT_EQ(a.Size, "4,0 MB");
  EXPECT_EQ(a.Mime, "image/png");
  EXPECT_FALSE(a.Image);
  EXPECT_EQ(a.DataURI, "");
  // The raw bytes are copied into the view just together with the thumbnail; for other files they
  // stay in the document.
  EXPECT_EQ(a.Data, "");

  const attView& b = v.Attach[1];
  EXPECT_EQ(b.Name, "A2") << "the key when nothing else names it";
  EXPECT_EQ(b.Size, "4,0 MB");
  EXPECT_EQ(b.Mime, "image/png") << "from the leading bytes";
  EXPECT_TRUE(b.Image);
  EXPECT_EQ(b.Data, small);
  EXPECT_EQ(b.DataURI, "data:image/png;base64," + EncodeBase64(small));
}

// Four attachments that differ in where name, type and size come from: a file with content, a link
// without any, an empty file and a file with a declared type.
TEST(ViewAttachments, NamesSizesTypesAndExternalReferences) {
  // The length is given as 12, the number of characters in the literal, and returns below as the
  // size of 12 bytes.
  model::Attachment pdf = Att("Rechnung.PDF", "", std::string("%PDF-1.7 ...", 12));
  pdf.Description = "Rechnung.PDF";
  // Without data there is nothing to examine, so the declared type is taken over and the size
  // stays empty.
  model::Attachment link = Att("", "application/pdf", std::nullopt);
  link.ID = "Leistungsnachweis";
  link.Description = "Stundenzettel März";
  link.URI = "https://example.com/nachweis.pdf";
  model::Attachment empty = Att("leer.txt", "", std::string());
  model::Attachment kb = Att("daten.csv", "text/csv", std::string(2048, ';'));
  model::Document doc = DocBuilder().Attachment(pdf).Attachment(link).Attachment(empty).Attachment(kb).Build();

  view v = newView(doc, In("en"));
  EXPECT_EQ(v.Attach[0].Name, "Rechnung.PDF");
  EXPECT_EQ(v.Attach[0].Desc, "") << "same as the name";
  EXPECT_EQ(v.Attach[0].Size, "12 bytes");
  // No type was declared here; it is worked out because the attachment has content.
  EXPECT_EQ(v.Attach[0].Mime, "application/pdf");
  EXPECT_FALSE(v.Attach[0].Image);

  EXPECT_EQ(v.Attach[1].Name, "Leistungsnachweis");
  EXPECT_EQ(v.Attach[1].Desc, "Stundenzettel März");
  EXPECT_EQ(v.Attach[1].Size, "");
  EXPECT_EQ(v.Attach[1].Mime, "application/pdf");
  EXPECT_EQ(v.Attach[1].URI, "https://example.com/nachweis.pdf");
  EXPECT_EQ(v.Attach[1].URIText, "Link: https://example.com/nachweis.pdf");

  EXPECT_EQ(v.Attach[2].Size, "") << "no data";
  // The name ends in .txt, but with empty content no type is worked out, and none was declared.
  EXPECT_EQ(v.Attach[2].Mime, "");
  EXPECT_EQ(v.Attach[2].URIText, "");
  // 2048 bytes show as 2 KB, so a KB counts 1024 bytes here.
  EXPECT_EQ(v.Attach[3].Size, "2 KB");
  EXPECT_EQ(newView(doc, In("de")).Attach[1].URIText, "Verweis: https://example.com/nachweis.pdf");
}

TEST(ViewAttachments, LinkedLinesShowTheirPositions) {
  model::Attachment autoLinked = Att("a.pdf", "", std::nullopt);
  autoLinked.LineIDs = {"2", "3"};
  autoLinked.AutoLinked = true;
  model::Attachment byId = Att("b.pdf", "", std::nullopt);
  // Neither id belongs to a line at first. One of them is given to a line further down, the other
  // never is.
  byId.LineIDs = {"LONG-ID-2", "99"};
  model::Attachment manual = Att("c.pdf", "", std::nullopt);
  // The user's own links are kept in a separate list from the line ids, and this attachment has
  // nothing else.
  manual.Manual = {"1"};

  model::Document doc = DocBuilder()
                            .Line(Item("1", "A", "1", "H87", "1", "19"))
                            .Line(Item("2", "B", "1", "H87", "1", "19"))
                            .Line(Item("3", "C", "1", "H87", "1", "19"))
                            .Attachment(autoLinked)
                            .Attachment(byId)
                            .Attachment(manual)
                            .Build();
  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Attach[0].Lines, "Pos. 2, 3");
  EXPECT_EQ(v.Attach[0].Ref, "zu Pos. 2, 3 (automatisch erkannt)");
  EXPECT_TRUE(v.Attach[0].Auto);
  EXPECT_EQ(v.Attach[1].Lines, "Pos. LONG-ID-2, 99") << "ids without a shown line stay ids";
  EXPECT_EQ(v.Attach[1].Ref, "zu Pos. LONG-ID-2, 99");
  EXPECT_FALSE(v.Attach[1].Auto);
  EXPECT_EQ(v.Attach[2].Lines, "") << "lines linked by the user do not enter the view";
  EXPECT_EQ(v.Attach[2].Ref, "");

  // Renaming the second line changes the numbering of the whole view: positions are now sequence
  // numbers, and links are translated from id to number.
  doc.Lines[1].ID = "LONG-ID-2";
  view seq = newView(doc, In("en"));
  EXPECT_TRUE(seq.seq);
  // Both attachments now show a 2 for different reasons: here it is an id that no line has any
  // more, in the next one the sequence number of the renamed line.
  EXPECT_EQ(seq.Attach[0].Lines, "Line 2, 3") << "no line has the id 2 any more, so it stays";
  EXPECT_EQ(seq.Attach[1].Lines, "Line 2, 99") << "the long id shows its sequence number";
  EXPECT_EQ(seq.Attach[0].Ref, "for Line 2, 3 (detected automatically)");
}

// Four parts are the first length that loses one; three parts or fewer are joined unchanged.
TEST(FriendlyPath, KeepsTheLastThreeParts) {
  EXPECT_EQ(friendlyPath("a/b/c/d/e"), "c › d › e");
  EXPECT_EQ(friendlyPath("a/b/c/d"), "b › c › d");
  EXPECT_EQ(friendlyPath("a/b/c"), "a › b › c");
  EXPECT_EQ(friendlyPath("PrepaidPayment"), "PrepaidPayment");
}

// The label is shortened, as in the first row from five parts to three, but the full path stays
// available as the third value. The compact view leaves out all rows.
TEST(ViewExtras, RowsUnlessCompact) {
  model::Document doc = DocBuilder()
                            .Extra("Invoice/PrepaidPayment/PaidAmount/x/y", "12.00")
                            .Extra("ContractDocumentReference/DocumentType", "Rahmenvertrag")
                            .Build();
  const std::vector<kv> want = {{"PaidAmount › x › y", "12.00", "Invoice/PrepaidPayment/PaidAmount/x/y"},
                                {"ContractDocumentReference › DocumentType", "Rahmenvertrag",
                                 "ContractDocumentReference/DocumentType"}};
  EXPECT_EQ(newView(doc, In("de")).Extras, want);
  Options compact = In("de");
  compact.Compact = true;
  EXPECT_EQ(newView(doc, compact).Extras, std::vector<kv>{});
}

TEST(ViewFindings, NoteOnlyForWarningsOrErrors) {
  // The builder is kept and built several times. Findings pile up in it, so the later documents
  // hold the two notes as well as the error and the two warnings.
  DocBuilder notes;
  notes.Finding(model::Severity::Note, "BLV-X", "a").Finding(model::Severity::Note, "", "b");
  findingsView f = newView(notes.Build(), In("de")).Findings;
  EXPECT_EQ(f.Infos, 2);
  EXPECT_EQ(f.Errors + f.Warnings, 0);
  EXPECT_FALSE(f.Any);
  EXPECT_EQ(f.Note, "");

  notes.Finding(model::Severity::Error, "BR-1", "c")
      .Finding(model::Severity::Warning, "BLV-IBAN", "d")
      .Finding(model::Severity::Warning, "BLV-DATE", "e");
  findingsView de = newView(notes.Build(), In("de")).Findings;
  EXPECT_EQ(de.Errors, 1);
  EXPECT_EQ(de.Warnings, 2);
  // The notes are still counted beside the others but aren't mentioned in the sentence.
  EXPECT_EQ(de.Infos, 2);
  EXPECT_TRUE(de.Any);
  EXPECT_EQ(de.Note,
            "Prüfhinweise: 1 Fehler, 2 Warnungen – die Datei weicht vom Standard ab. Einzelheiten zeigt Belvaro in der "
            "Seitenleiste.");
  // The sentence has one form for all counts, so a single error also reads as "1 errors".
  EXPECT_EQ(newView(notes.Build(), In("en")).Findings.Note,
            "Check notes: 1 errors, 2 warnings – the file deviates from the standard. Belvaro shows the details in the "
            "side panel.");
}

TEST(ViewSourceNote, NamesTimeFileAndStandard) {
  // The standard's name has brackets of its own, which is why two closing brackets stand together
  // in the expected sentence. The time in it comes from the fixed clock and is written in the
  // language of the view.
  model::Document doc = DocBuilder().FileName("rechnung.xml", "XRechnung (CII)").Build();
  EXPECT_EQ(newView(doc, In("de")).SourceNote,
            "Sichtkopie erstellt mit Belvaro am 10.03.2025 09:30 aus rechnung.xml (XRechnung (CII)). Maßgeblich ist "
            "die elektronische Originaldatei.");
  EXPECT_EQ(newView(doc, In("en")).SourceNote,
            "Visual copy made with Belvaro on 10 Mar 2025, 09:30 from rechnung.xml (XRechnung (CII)). The original "
            "electronic file is authoritative.");
}

}  // namespace
}  // namespace blv::render
