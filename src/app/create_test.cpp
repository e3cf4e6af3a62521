/*
 * Checks created invoices from the attachment pool through the preview to the saved XML and the
 * PDF/A-3 invoice. The tests drive a core from the fixture: attachments enter the pool and come
 * back with an id, a form carrying those ids is previewed, and the resulting document id leads to
 * its XML, its PDF and its finalising. Many cases compare the document's Rev, path or bytes before
 * and after a call to show what a refused or repeated step leaves alone. The PDF cases read the
 * written files back with qpdf, pdftotext and pdffonts, so those tools have to be installed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "app/create_test_support.h"
#include "testsupport/oracle.h"
#include "testsupport/pdfa.h"
#include "testsupport/scoped_env.h"

namespace blv::app::testing {
namespace {

// Covers the way into the pool, by path and by bytes, before a form is involved.
class PoolTest : public CreateFixture {};

// Every file is filled with the letter x, yet RECHNUNG.PDF is accepted as application/pdf: the
// type follows the extension, in either case, and not the content.
TEST_F(PoolTest, TypesAndSizesAreCheckedOnTheBytesRead) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string err;  // empty: accepted
    const char* mime;
  };
  // The limit is 5 * 1024 * 1024 = 5,242,880 bytes and is itself allowed. One byte more is
  // refused, though the message rounds it to 5.0 MB. The two rows with a wrong type are tiny, so
  // size cannot be what refuses them.
  const std::vector<Case> cases = {
      {"RECHNUNG.PDF", 1000, "", "application/pdf"},
      {"x.docx", 10, "x.docx: In der XRechnung sind nur PDF, PNG, JPEG, CSV, XLSX und ODS als Anhang zulässig.", ""},
      {"ohne-endung", 10, "ohne-endung: In der XRechnung sind nur PDF, PNG, JPEG, CSV, XLSX und ODS als Anhang zulässig.",
       ""},
      {"gross.pdf", 6 * 1024 * 1024, "gross.pdf ist 6.0 MB groß – erlaubt sind höchstens 5 MB je Anhang.", ""},
      {"genau.png", 5'242'880, "", "image/png"},
      {"eins-mehr.csv", 5'242'881, "eins-mehr.csv ist 5.0 MB groß – erlaubt sind höchstens 5 MB je Anhang.", ""},
  };
  // Ids are 16 lower-case hex digits; the unknown id in the preview test has the same form, so it
  // fails on the lookup and not on its shape.
  const std::regex hexID("[0-9a-f]{16}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = put(c.name, std::string(c.size, 'x'));
    auto a = core->AddCreateAttachment(path);
    if (!c.err.empty()) {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().Message(), c.err);
      // The same rule for bytes handed over directly.
      auto d = core->AddCreateAttachmentData(c.name, std::string(c.size, 'x'));
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    EXPECT_TRUE(std::regex_match(a->ID, hexID)) << a->ID;
    EXPECT_EQ(a->Name, c.name);
    EXPECT_EQ(a->Mime, c.mime);
    EXPECT_EQ(a->Size, int64_t(c.size));
    EXPECT_TRUE(a->Data.empty()) << "attachments handed out carry no data";
  }
}

// The pool does not merge equal content: each adding gets its own id, so one file can stand in a
// form twice.
TEST_F(PoolTest, TheSameFileTwiceGetsTwoIds) {
  const std::string path = put("bild.png", Fixture("pixel.png"));
  auto a = core->AddCreateAttachment(path);
  auto b = core->AddCreateAttachment(path);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->ID, b->ID);
  EXPECT_EQ(a->Size, b->Size);
}

// The error keeps the system's code, so callers can tell a missing file from a refused type or
// size.
TEST_F(PoolTest, AMissingFileIsTheSystemsError) {
  auto a = core->AddCreateAttachment(dir / "fehlt.pdf");
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().Code(), std::errc::no_such_file_or_directory);
}

// Covers CreatePreview and what it leaves among the open documents: ids, Rev, paths, names and the
// kept XML.
class PreviewTest : public CreateFixture {};

// Two faults at once, a lost attachment and an empty seller name, show that both are reported in
// one go and in a fixed order.
TEST_F(PreviewTest, AnUnknownPoolIdComesBeforeTheFormsProblemsAndMakesNoDocument) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  form.Seller.Name = "";
  form.Attachments = {{"0123456789abcdef", "weg.pdf", "application/pdf", "", 4, ""}};
  auto r = core->CreatePreview(form, "", out);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // At least two, since the form may have further problems; just the first two places are fixed.
  ASSERT_GE(r->Problems.size(), 2u);
  EXPECT_EQ(r->Problems[0].Field, "attachments.0");
  EXPECT_EQ(r->Problems[0].Msg, "Der Anhang weg.pdf ist nicht mehr geladen – bitte erneut hinzufügen.");
  EXPECT_EQ(r->Problems[1].Field, "seller.name");
  EXPECT_FALSE(r->Info.has_value());
  EXPECT_TRUE(core->List().empty());
  // The JSON has to lack the key altogether, not hold a null.
  nlohmann::ordered_json j = *r;
  EXPECT_FALSE(j.contains("info"));
}

// A form that has become invalid must not disturb the preview already shown, so Rev, XML and the
// number of documents are compared with the state before.
TEST_F(PreviewTest, ProblemsAfterAGoodPreviewChangeNothing) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  Info first = preview(form);
  auto xml = core->CreatedXML(first.ID);
  ASSERT_TRUE(xml.has_value());
  // An invoice without lines fails the checks, which makes the second call return before it
  // reaches the open documents.
  form.Lines.clear();
  auto r = core->CreatePreview(form, first.ID, out);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->Problems.empty());
  auto after = core->Info(first.ID);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Rev, first.Rev);
  EXPECT_EQ(core->CreatedXML(first.ID)->first, xml->first);
  EXPECT_EQ(core->List().size(), 1u);
  // The good case has an empty problem list, which must come out as an array so that readers can
  // loop over it without a null check.
  nlohmann::ordered_json good = CreateResult{{}, first};
  EXPECT_EQ(good["problems"], nlohmann::ordered_json::array());
}

// One form in each syntax: the XML follows the form, while the CII kept for the PDF is there in
// both.
TEST_F(PreviewTest, CIIFormsShareTheirBytesAndUBLFormsGetASeparateCII) {
  Info cii = preview(FormFixture("create-cii.json"));
  Info ubl = preview(FormFixture("create-ubl.json"));
  auto c = core->get(cii.ID);
  auto u = core->get(ubl.ID);
  ASSERT_TRUE(c && u);
  // This compares the shared pointers, so two equal copies of the text would fail.
  EXPECT_EQ(c->created->XML, c->created->CII) << "a CII form keeps one buffer";
  EXPECT_THAT(*c->created->XML, ::testing::HasSubstr("rsm:CrossIndustryInvoice"));
  EXPECT_THAT(*u->created->XML, ::testing::HasSubstr("<ubl:Invoice xmlns:ubl=\"urn:oasis:names:specification:ubl"));
  EXPECT_THAT(*u->created->CII, ::testing::HasSubstr("rsm:CrossIndustryInvoice"));
  EXPECT_TRUE(cii.Created);
  // The file is not written yet; the path is the folder passed in plus the name made from the
  // invoice number.
  EXPECT_EQ(cii.Path, out + "/RE-2026-7.xml");
  EXPECT_FALSE(c->reg.has_value()) << "a created document is never recorded among received documents";
  EXPECT_TRUE(c->fp.empty());
  // The created document reads back as an invoice with its number.
  EXPECT_EQ(c->doc->Number, "RE-2026-7");
}

// UBL writes a credit note's project as a further document of type 50; its preview shows it as
// the project again.
TEST_F(PreviewTest, AUBLCreditNotesProjectShowsAsTheProject) {
  xrgen::Invoice form = FormFixture("create-ubl.json");
  // 381 is the code for a credit note, the case in which UBL has to carry the project as a further
  // document.
  form.TypeCode = "381";
  form.ProjectRef = "P-2026-3";
  Info i = preview(form);
  auto e = core->get(i.ID);
  ASSERT_TRUE(e);
  EXPECT_THAT(*e->created->XML, ::testing::HasSubstr("<cbc:DocumentTypeCode>50</cbc:DocumentTypeCode>"));
  EXPECT_EQ(e->doc->Kind, model::Kind::CreditNote);
  EXPECT_EQ(e->doc->ProjectRef, "P-2026-3");
  // The XML does hold a further document, so reading it back must not list it under the references
  // as well as in ProjectRef.
  for (const model::LabeledValue& r : e->doc->References) EXPECT_NE(r.BT, "BT-122") << r.Value;
  auto page = core->HTML(i.ID);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_THAT(*page, ::testing::HasSubstr("Projekt"));
  EXPECT_THAT(*page, ::testing::HasSubstr("P-2026-3"));
  // The page must not show the project a second time under the label of a further document.
  EXPECT_THAT(*page, ::testing::Not(::testing::HasSubstr("Weiteres Dokument")));
}

// The export is made between the two previews, so the test also shows that exporting leaves Rev
// alone: the second preview is exactly one above the first.
TEST_F(PreviewTest, PreviewingTheSameIdAgainRaisesRevAndForgetsTheExport) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  Info first = preview(form);
  auto saved = core->ExportPDF({}, first.ID, dir / "r.pdf");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  ASSERT_TRUE(core->Exported(first.ID).has_value());
  form.Note = "Zweiter Stand";
  Info second = preview(form, first.ID);
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.Rev, first.Rev + 1);
  EXPECT_FALSE(core->Exported(first.ID).has_value());
  EXPECT_THAT(core->CreatedXML(first.ID)->first, ::testing::HasSubstr("Zweiter Stand"));
}

// Passing a received document's id has to make a new document. The received one keeps its Rev, and
// the calls for created invoices treat it as none: no number and no XML.
TEST_F(PreviewTest, AReceivedDocumentsIdIsNeverReused) {
  auto received = core->Open(put("eingang/rechnung.xml", RichInvoice()));
  ASSERT_TRUE(received.has_value());
  Info created = preview(FormFixture("create-cii.json"), received->ID);
  EXPECT_NE(created.ID, received->ID);
  auto still = core->Info(received->ID);
  ASSERT_TRUE(still.has_value());
  EXPECT_FALSE(still->Created);
  EXPECT_EQ(still->Rev, received->Rev);
  EXPECT_EQ(core->CreatedNumber(received->ID), "");
  EXPECT_EQ(core->CreatedNumber(created.ID), "RE-2026-7");
  EXPECT_FALSE(core->CreatedXML(received->ID).has_value());
}

// The folders appear in reverse order of preference, so each step shows the better one taking
// over: first the bare home, then Dokumente, then Documents although Dokumente is still there.
TEST_F(PreviewTest, TheDefaultFolderIsDocumentsThenDokumenteThenHome) {
  const std::string home = dir / "home";
  fs::create_directories(home);
  // Points HOME at the test folder for the length of the test, so the result does not depend on
  // the machine's own folders.
  testsupport::ScopedEnv env("HOME", home);
  EXPECT_EQ(defaultCreateDir(), home);
  fs::create_directories(home + "/Dokumente");
  EXPECT_EQ(defaultCreateDir(), home + "/Dokumente");
  // An empty folder argument makes the preview ask for the default one.
  auto r = core->CreatePreview(FormFixture("create-cii.json"), "", "");
  ASSERT_TRUE(r.has_value() && r->Info.has_value());
  EXPECT_EQ(r->Info->Path, home + "/Dokumente/RE-2026-7.xml");
  fs::create_directories(home + "/Documents");
  EXPECT_EQ(defaultCreateDir(), home + "/Documents");
}

// A slash in the number would split the path, so RE/2026/7 becomes RE-2026-7.xml. The proposed
// name carries (Entwurf) while the invoice is a draft, but the path in Info does not.
TEST_F(PreviewTest, NumbersBecomeFileNamesAndTheDraftMarkGoesWithFinalising) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  form.Number = "RE/2026/7";
  Info i = preview(form);
  EXPECT_EQ(fs::path(i.Path).filename(), "RE-2026-7.xml");
  EXPECT_EQ(core->CreatedXMLName(i.ID), "RE-2026-7 (Entwurf).xml");
  EXPECT_TRUE(core->CreatedDraft(i.ID));
  EXPECT_TRUE(core->IsCreated(i.ID));
  auto fin = core->FinalizeCreated({}, i.ID);
  ASSERT_TRUE(fin.has_value()) << fin.error().Message();
  EXPECT_TRUE(fin->Final);
  EXPECT_EQ(core->CreatedXMLName(i.ID), "RE-2026-7.xml");
  EXPECT_FALSE(core->CreatedDraft(i.ID));
  // An unknown id gives an empty name, not an error.
  EXPECT_EQ(core->CreatedXMLName("d99"), "");
}

// Once final, an invoice must not be replaced by a preview, neither through its document id nor
// through its book row.
TEST_F(PreviewTest, AFinalTargetIsRefusedAndStaysAsItWas) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  Info i = preview(form);
  auto fin = core->FinalizeCreated({}, i.ID);
  ASSERT_TRUE(fin.has_value());
  const std::string xml = core->CreatedXML(i.ID)->first;
  form.Note = "nachträglich";
  form.BookID = fin->BookID;
  // The first round finds the target by id. The second passes an empty id, so only the BookID set
  // above can lead to it.
  for (const std::string& id : {i.ID, std::string()}) {
    auto r = core->CreatePreview(form, id, out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "Die Rechnung RE-2026-7 ist finalisiert und kann nicht mehr geändert werden.");
  }
  auto after = core->Info(i.ID);
  // Compared with the state after finalising, not with the first preview, as finalising may raise
  // Rev itself.
  EXPECT_EQ(after->Rev, fin->Rev);
  EXPECT_TRUE(after->Final);
  EXPECT_EQ(core->CreatedXML(i.ID)->first, xml);
}

// Saving under another name changes the document's folder but keeps its own file name, and Rev
// stays because the content is the same.
TEST_F(PreviewTest, SavingTheXMLMovesOnlyTheFolder) {
  Info i = preview(FormFixture("create-cii.json"));
  const std::string xml = core->CreatedXML(i.ID)->first;
  fs::create_directories(dir / "ablage");
  // The file name differs from the proposed one on purpose: it shows up in the result, but not in
  // the path checked below.
  auto w = core->SaveCreatedXML(i.ID, dir / "ablage/anders.xml");
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_EQ(*w, dir / "ablage/anders.xml");
  EXPECT_EQ(ReadText(*w), xml);
  auto after = core->Info(i.ID);
  EXPECT_EQ(after->Path, dir / "ablage/RE-2026-7.xml");
  EXPECT_EQ(after->Rev, i.Rev);

  // No replace: the next free name; the file there stays.
  WriteText(dir / "ablage/x.xml", "alt");
  // x.xml is taken, so the text goes to x (2).xml; the next lines check that the old content is
  // untouched.
  auto second = core->SaveCreatedXML(i.ID, dir / "ablage/x.xml", true);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, dir / "ablage/x (2).xml");
  EXPECT_EQ(ReadText(dir / "ablage/x.xml"), "alt");
  // Replacing is atomic: the old file is replaced whole, no temporary file stays.
  auto third = core->SaveCreatedXML(i.ID, dir / "ablage/x.xml");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(ReadText(dir / "ablage/x.xml"), xml);
  // Looks for the prefix of the temporary files after all three saves, with and without replacing.
  for (const auto& e : fs::directory_iterator(dir / "ablage")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".blv-")) << e.path();
  }
  // A missing folder is the write error; unknown ids are not found.
  EXPECT_FALSE(core->SaveCreatedXML(i.ID, dir / "fehlt/x.xml").has_value());
  auto unknown = core->SaveCreatedXML("d99", dir / "ablage/y.xml");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrNotFound()));
}

// The document and the file have the same path, yet opening the file must not lead back to the
// created entry: what is read from disk gets its own id.
TEST_F(PreviewTest, AFileOpenedAtTheProposedPathIsAReceivedDocument) {
  Info i = preview(FormFixture("create-cii.json"));
  ASSERT_TRUE(core->SaveCreatedXML(i.ID, i.Path).has_value());
  auto opened = core->Open(i.Path);
  ASSERT_TRUE(opened.has_value());
  EXPECT_NE(opened->ID, i.ID);
  EXPECT_FALSE(opened->Created);
}

// Covers the PDF of a created invoice, judged by outside tools on files written to the test
// folder.
class CreatedPDFTest : public CreateFixture {
 protected:
  // The fixture form with a PNG and a PDF attached through the pool.
  xrgen::Invoice withAttachments(const std::string& file) {
    xrgen::Invoice form = FormFixture(file);
    // One attachment enters by path and one as bytes, so both ways into the pool are carried
    // through to the PDF.
    auto png = core->AddCreateAttachment(put("pixel.png", Fixture("pixel.png")));
    auto pdf = core->AddCreateAttachmentData("Aufmass.pdf", Fixture("aufmass.pdf"));
    EXPECT_TRUE(png && pdf);
    // The description is set on the handed-out attachment and travels with the form, not with the
    // pool.
    png->Description = "Foto der Baustelle";
    form.Attachments = {*png, *pdf};
    return form;
  }
  std::string write(const std::string& name, const std::string& data) {
    const std::string p = dir / name;
    WriteText(p, data);
    return p;
  }
};

// Follows one invoice through its PDFs: without and with appended pages, as draft and final, and
// under another engine setting. The embedded files are taken out again and compared byte for byte
// with what went in.
TEST_F(CreatedPDFTest, ThePDFA3InvoiceCarriesTheCIIAndTheAttachments) {
  Info i = preview(withAttachments("create-cii.json"));
  // A copy, because the entry returned by get is a temporary.
  const std::string cii = *core->get(i.ID)->created->CII;

  // This PDF has no appended pages and gives the page count to compare with, so the test does not
  // depend on how many pages the invoice itself takes.
  setPDF(false);
  auto plain = core->PDF({}, i.ID);
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  setPDF(true);
  auto pdf = core->PDF({}, i.ID);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::string plainPath = write("plain.pdf", *plain);
  const std::string path = write("rechnung.pdf", *pdf);

  auto pages = [](const std::string& p) { return std::stoi(Shell("qpdf --show-npages " + Q(p)).first); };
  EXPECT_EQ(pages(path), pages(plainPath) + 1) << "the PNG is one page more, the PDF is not appended";

  auto [list, rc] = Shell("qpdf --list-attachments " + Q(path));
  EXPECT_EQ(rc, 0) << list;
  for (const char* name : {"xrechnung.xml", "pixel.png", "Aufmass.pdf"}) {
    EXPECT_THAT(list, ::testing::HasSubstr(name));
  }
  // The embedded XML must be exactly the CII kept with the document, not a second writing of it.
  EXPECT_EQ(Shell("qpdf --show-attachment=xrechnung.xml " + Q(path)).first, cii);
  EXPECT_EQ(Shell("qpdf --show-attachment=Aufmass.pdf " + Q(path)).first, Fixture("aufmass.pdf"));
  EXPECT_EQ(Shell("qpdf --show-attachment=pixel.png " + Q(path)).first, Fixture("pixel.png"));

  const auto problems = testsupport::PDFA3bProblems(path, cii);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

  // The draft mark has to be on the page before finalising and gone after it, though document and
  // id are the same.
  EXPECT_THAT(Shell("pdftotext " + Q(path) + " -").first, ::testing::HasSubstr("ENTWURF"));
  auto fin = core->FinalizeCreated({}, i.ID);
  ASSERT_TRUE(fin.has_value()) << fin.error().Message();
  auto finalPDF = core->PDF({}, i.ID);
  ASSERT_TRUE(finalPDF.has_value());
  const std::string finalPath = write("final.pdf", *finalPDF);
  EXPECT_THAT(Shell("pdftotext " + Q(finalPath) + " -").first, ::testing::Not(::testing::HasSubstr("ENTWURF")));

  // The browser setting does not reach a created invoice.
  setPDF(true, "edge");
  auto edge = core->PDF({}, i.ID);
  ASSERT_TRUE(edge.has_value()) << edge.error().Message();
  // Byte for byte but for the first half of the file /ID, which the page merge takes from the clock.
  const std::regex firstID("/ID \\[<[0-9a-f]+>");
  // Both sides are blanked in the same way before the comparison; any other difference between the
  // two PDFs fails the test.
  EXPECT_TRUE(std::regex_replace(*edge, firstID, "/ID [<>") == std::regex_replace(*finalPDF, firstID, "/ID [<>"))
      << "the engine setting changed the created invoice";

  auto report = testsupport::Preflight({path, finalPath});
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  for (const auto& [file, findings] : *report) {
    // Findings on the list of allowed codes are tolerated; any other code fails and is printed
    // with its file.
    for (const auto& f : findings) {
      EXPECT_TRUE(testsupport::PreflightCodeAllowed(f.Code)) << file << ": " << f.Code << " " << f.Details;
    }
  }
}

// A pencil in the note is in no embedded face: the installed font that draws it is embedded so
// that the invoice stays a PDF/A-3 file; the emoji variation selector after it is left out.
TEST_F(CreatedPDFTest, ANoteWithAPencilStaysAPDFA3FileWithEveryFontEmbedded) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  // The note mixes a sign that needs another font, an invisible selector and a euro sign, so a
  // wrong font change would also show in the text around the pencil.
  form.Note = "Notiz \u270F\uFE0F zur Lieferung: 5 \u20AC Pfand";
  Info i = preview(form);
  const std::string cii = *core->get(i.ID)->created->CII;
  setPDF(true);
  auto pdf = core->PDF({}, i.ID);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  const std::string path = write("notiz.pdf", *pdf);

  const std::string text = Shell("pdftotext " + Q(path) + " -").first;
  // The text is read back from the PDF, so the pencil must not only be drawn but also map to its
  // character.
  EXPECT_THAT(text, ::testing::HasSubstr("Notiz \u270F zur Lieferung: 5 \u20AC Pfand"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\uFE0F")));
  auto [fonts, rc] = Shell("pdffonts " + Q(path));
  ASSERT_EQ(rc, 0) << fonts;
  // Every font embedded; one of them is not Source Sans: the one that draws the pencil.
  EXPECT_THAT(fonts, ::testing::Not(::testing::HasSubstr(" no ")));
  // Embedded subsets carry a tag and a plus sign before the font name. Counting the rows with a
  // plus that are not Source Sans finds the extra font without naming it, since it depends on the
  // machine.
  std::istringstream rows(fonts);
  int others = 0;
  for (std::string row; std::getline(rows, row);) {
    others += row.find('+') != std::string::npos && row.find("+SourceSans3-") == std::string::npos;
  }
  EXPECT_GE(others, 1) << fonts;

  const auto problems = testsupport::PDFA3bProblems(path, cii);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  auto report = testsupport::Preflight({path});
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  for (const auto& [file, findings] : *report) {
    for (const auto& f : findings) {
      EXPECT_TRUE(testsupport::PreflightCodeAllowed(f.Code)) << file << ": " << f.Code << " " << f.Details;
    }
  }
}

// The same document is rendered twice with only the document language changed, so the title and
// subject must be made at each rendering and not kept from the preview.
TEST_F(CreatedPDFTest, ACreditNoteIsTitledInTheDocumentLanguage) {
  xrgen::Invoice form = FormFixture("create-cii.json");
  form.TypeCode = "381";
  Info i = preview(form);
  struct Case {
    const char* docLang;
    const char* title;
  };
  for (const Case& c : {Case{"de", "Gutschrift RE-2026-7"}, Case{"en", "Credit note RE-2026-7"}}) {
    SCOPED_TRACE(c.docLang);
    setPDF(false, "builtin", c.docLang);
    auto pdf = core->PDF({}, i.ID);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string path = write(std::string("gs-") + c.docLang + ".pdf", *pdf);
    auto info = PDFInfo(path);
    EXPECT_EQ(info["Title"], c.title);
    // The subject's small word is translated, but the buyer's name is not; author and creator
    // below are the same in both languages.
    EXPECT_EQ(info["Subject"], std::string(c.docLang) == "de" ? "an Kunde AG" : "to Kunde AG");
    EXPECT_EQ(info["Author"], "Muster GmbH");
    EXPECT_EQ(info["Creator"], "Belvaro");
  }
}

// One run of the official rules over everything written: the XML of both forms and the CII
// embedded in the PDF/A-3 invoice.
TEST_F(CreatedPDFTest, WrittenXRechnungPassesTheOfficialRules) {
  // Without the checking tool the test is skipped with the reason, not failed.
  if (std::string why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why;
  std::vector<fs::path> files;
  // Each form gives two files to check: its saved XML and the CII taken out of its PDF. For the
  // UBL form these are two different syntaxes.
  for (const char* f : {"create-cii.json", "create-ubl.json"}) {
    Info i = preview(withAttachments(f));
    auto w = core->SaveCreatedXML(i.ID, dir / (std::string(f) + ".xml"));
    ASSERT_TRUE(w.has_value());
    files.emplace_back(*w);
    auto pdf = core->PDF({}, i.ID);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string p = write(std::string(f) + ".pdf", *pdf);
    const std::string embedded = dir / (std::string(f) + ".embedded.xml");
    WriteText(embedded, Shell("qpdf --show-attachment=xrechnung.xml " + Q(p)).first);
    files.emplace_back(embedded);
  }
  // All four files go through in a single run; the failures are then looked up by path, so a
  // message names the file it belongs to.
  auto r = testsupport::RunOracle(files);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Exit, 0) << r->Summary;
  for (const fs::path& f : files) {
    EXPECT_TRUE(r->Failures(f.string()).empty()) << f << "\n" << testsupport::Describe(r->Failures(f.string()));
  }
}

}  // namespace
}  // namespace blv::app::testing
