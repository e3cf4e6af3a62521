/*
 * Turns invoices into PDFs through the core and checks the written files from outside with the
 * qpdf and poppler command-line tools, plus the names, paths and settings that saving leaves
 * behind. In the PDF tests a source is put on disk, opened under an ID, rendered, written to the
 * test folder and read back through CheckClean, Pages and EmbeddedFiles. InvoiceWith supplies
 * invoices with chosen attachments. What happens to those attachments depends on settings held in
 * the fixture's store, so setPDF has to run before the PDF is asked for. Further tests cover which
 * source bytes are handed out, how saves pick a free name, and the browser engine with and without
 * a browser.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/pdf_merge.h"
#include "app/pdf_readback.h"
#include "app/test_support.h"
#include "base/base64.h"
#include "fixture/fixture.h"
#include "imaging/test_images.h"
#include "pdfexport/browser.h"
#include "testsupport/corpus.h"

namespace blv::app {
namespace {

using testing::CoreFixture;
using testing::Pages;
using testing::Q;
using testing::Shell;
namespace fs = std::filesystem;

// Standard output of a shell command and its exit status.

struct Embedded {
  std::string name;
  std::string desc;
  std::string modDate;
  std::string data;
  // Compares in member order, name first, so two lists sorted with it line up by name and can be
  // compared index by index.
  auto operator<=>(const Embedded&) const = default;
};

// The embedded files of a PDF as the library lists them, with contents as extracted by poppler.
std::vector<Embedded> EmbeddedFiles(const std::string& pdf, const fs::path& scratch) {
  // Three tool runs are joined by attachment key: names and descriptions from this JSON, contents
  // from the extracted files, dates from the verbose list.
  auto [json, rc] = Shell("qpdf --json=2 --json-key=attachments " + Q(pdf));
  EXPECT_EQ(rc, 0) << json;
  auto j = nlohmann::json::parse(json);
  // Emptied first because callers may pass the same folder again; a file left from an earlier PDF
  // could otherwise pass as extracted from this one.
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  auto [out, rc2] = Shell("pdfdetach -saveall -o " + Q(scratch.string()) + " " + Q(pdf));
  EXPECT_EQ(rc2, 0) << out;
  // Modification dates from the verbose list (the JSON form of this qpdf repeats the creation date).
  auto [list, rc3] = Shell("qpdf --list-attachments --verbose " + Q(pdf));
  EXPECT_EQ(rc3, 0) << list;
  std::map<std::string, std::string> modDates;
  // The attachment whose detail lines are being read; it stays set until the next header line.
  std::string current;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    // An unindented line holding " -> " starts a new attachment. The split is at the last arrow,
    // so a name that itself contains " -> " stays whole.
    if (!line.starts_with(" ") && line.find(" -> ") != std::string::npos) {
      current = line.substr(0, line.rfind(" -> "));
    } else if (auto at = line.find("modification date: "); at != std::string::npos && !modDates.contains(current)) {
      // 19 is the length of "modification date: ". The first date under a name is kept; the
      // contains test above drops later ones.
      modDates[current] = line.substr(at + 19);
    }
  }
  std::vector<Embedded> files;
  for (auto& [key, a] : j["attachments"].items()) {
    Embedded e;
    e.name = a["preferredname"];
    // One name has to appear in all four places: the tree key, the preferred name, /F and /UF. PDF
    // readers differ in which they show, so a mismatch would give one file two names.
    EXPECT_EQ(e.name, key);
    EXPECT_EQ(a["names"]["/F"], key);
    EXPECT_EQ(a["names"]["/UF"], key);
    // A description that is not a JSON string, such as null, counts as empty; get<std::string>()
    // would throw on it.
    e.desc = a["description"].is_string() ? a["description"].get<std::string>() : "";
    // A key without a listed date yields an empty string here, which then shows up as a mismatch
    // in the caller's comparison.
    e.modDate = modDates[key];
    // Relies on pdfdetach having saved the file under the same name as the qpdf key.
    e.data = testing::ReadText(scratch / key);
    files.push_back(std::move(e));
  }
  return files;
}

// Demands exit status 0 and no "WARNING" in the output. Shell merges standard error into the
// output, so warnings printed there are seen as well.
void CheckClean(const std::string& pdf) {
  auto [out, rc] = Shell("qpdf --check " + Q(pdf));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
}

// One attachment to put into the invoice: data holds the raw bytes, which InvoiceWith encodes as
// Base64, and mime is the declared type exactly as it will stand in the XML.
struct Att {
  std::string file;
  std::string mime;
  std::string data;
};

// The rich invoice with its attachments replaced by atts.
std::string InvoiceWith(const std::vector<Att>& atts) {
  // One reference element per attachment, numbered ANL-1, ANL-2 and so on in list order. Name and
  // type go in unescaped, so they must hold no quote, ampersand or angle bracket.
  std::string refs;
  int i = 0;
  for (const Att& a : atts) {
    refs += "<ram:AdditionalReferencedDocument><ram:IssuerAssignedID>ANL-" + std::to_string(++i) +
            "</ram:IssuerAssignedID><ram:TypeCode>916</ram:TypeCode><ram:AttachmentBinaryObject mimeCode=\"" +
            a.mime + "\" filename=\"" + a.file + "\">" + EncodeBase64(a.data) +
            "</ram:AttachmentBinaryObject></ram:AdditionalReferencedDocument>";
  }
  std::string xml = testing::RichInvoice();
  // Has to match the fixture's text exactly, including the line break and the eight spaces; a
  // re-indented fixture would no longer be found.
  const std::string from = "<ram:AdditionalReferencedDocument>\n        <ram:IssuerAssignedID>STD-2</ram:IssuerAssignedID>";
  std::size_t start = xml.find(from);
  // The range to replace runs from the STD-2 element to the end of the element naming stunden.csv.
  // The inner find locates the file name, the outer one the closing tag after it.
  std::size_t end = xml.find("</ram:AdditionalReferencedDocument>", xml.find("stunden.csv"));
  EXPECT_NE(start, std::string::npos);
  // 35 is the length of the closing tag, so the tag goes too. With an empty list refs is empty and
  // the elements are simply cut out.
  xml.replace(start, end + 35 - start, refs);
  return xml;
}

// A PDF whose page tree is empty.
const std::string kNoPagePDF =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// Takes the place of the real merge through internal::SetMerge and fails whatever it is given,
// which forces the path where nothing can be appended.
Result<std::string> FailingMerge(std::stop_token, const std::vector<std::string_view>&) {
  return Fail(Error("merge refused"));
}

class PipelineTest : public CoreFixture {
 protected:
  // Overwrites all three settings at once, so a call leaves nothing over from an earlier one;
  // leaving out engine selects "builtin" again. ASSERT needs a void function and on failure leaves
  // this method, not the calling test.
  void setPDF(bool append, bool embed, std::string engine = "builtin") {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) {
      s.PDFAppendAttach = append;
      s.PDFEmbedSource = embed;
      s.PDFEngine = engine;
    }).has_value());
  }
};

TEST_F(PipelineTest, PagesAndEmbeddedFilesReadBack) {
  const std::string png = imaging::testimg::PNG(imaging::testimg::Make(40, 30), false, false);
  // Starts with the bytes of a ZIP header but is no real workbook. The space also ends the escape
  // \x04, which would otherwise take in following hex digits.
  const std::string xlsx = "PK\x03\x04 tabelle";
  const std::string onePage = fixture::PDF({{"Anlage Seite eins"}});
  const std::string xlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  const std::string orig = "Elektronische Originaldatei (maßgeblich)";
  auto desc = [](int n) { return "Anhang A" + std::to_string(n) + " aus dem Beleg"; };

  // extraPages counts against the same invoice rendered with both options off, so the table does
  // not depend on how long the invoice itself is.
  struct Case {
    const char* name;
    bool append;
    bool embed;
    std::vector<Att> atts;
    bool failMerge;
    int extraPages;
    // Embedded (name, description, data); the original first when embedding.
    std::vector<std::array<std::string, 3>> embedded;
  };
  // ORIG stands for the invoice file, whose name and bytes differ per case and are filled in
  // below. What becomes a page is not embedded as well: with both options on, anlage.pdf and
  // foto.png give one extra page for the picture and two embedded files, the original and
  // anlage.pdf. That PDF is embedded because its type is declared as Application/PDF; declared in
  // lower case, as in the next case, it is appended.
  const std::vector<Case> cases = {
      {"embedding only: original and both attachments", false, true,
       {{"bild.png", "image/png", png}, {"tabelle.xlsx", xlsxType, xlsx}}, false, 0,
       {{"ORIG", orig, ""}, {"bild.png", desc(1), png}, {"tabelle.xlsx", desc(2), xlsx}}},
      {"appending only: the picture becomes a page, the sheet goes nowhere", true, false,
       {{"bild.png", "image/png", png}, {"tabelle.xlsx", xlsxType, xlsx}}, false, 1, {}},
      {"declared types: Application/PDF is embedded, IMAGE/PNG appended", true, true,
       {{"anlage.pdf", "Application/PDF", onePage}, {"foto.png", "IMAGE/PNG", png}}, false, 1,
       {{"ORIG", orig, ""}, {"anlage.pdf", desc(1), onePage}}},
      {"a readable PDF attachment is appended", true, true, {{"anlage.pdf", "application/pdf", onePage}}, false, 1,
       {{"ORIG", orig, ""}}},
      {"a PDF without pages is embedded", true, true, {{"leer.pdf", "application/pdf", kNoPagePDF}}, false, 0,
       {{"ORIG", orig, ""}, {"leer.pdf", desc(1), kNoPagePDF}}},
      {"a failed merge embeds what was to be appended", true, true,
       {{"bild.png", "image/png", png}, {"anlage.pdf", "application/pdf", onePage}}, true, 0,
       {{"ORIG", orig, ""}, {"bild.png", desc(1), png}, {"anlage.pdf", desc(2), onePage}}},
      {"names differing in case", false, true,
       {{"Beleg.pdf", "application/octet-stream", "eins"}, {"beleg.PDF", "application/octet-stream", "zwei"}}, false,
       0, {{"ORIG", orig, ""}, {"Beleg.pdf", desc(1), "eins"}, {"beleg (2).PDF", desc(2), "zwei"}}},
      {"a name with umlaut and euro sign", false, true, {{"Kosten März €.csv", "text/csv", "a;b\n1;2\n"}}, false, 0,
       {{"ORIG", orig, ""}, {"Kosten März €.csv", desc(1), "a;b\n1;2\n"}}},
  };

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string xml = InvoiceWith(c.atts);
    // Folder and file name carry the case number, so the expected name of the original differs
    // from case to case.
    const std::string src = put("c" + std::to_string(n) + "/rechnung-" + std::to_string(n) + ".xml", xml);
    auto info = core->Open(src);
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    // The document alone, to count the pages added.
    setPDF(false, false);
    auto plain = core->PDF({}, info->ID);
    ASSERT_TRUE(plain.has_value());
    testing::WriteText(dir / "plain.pdf", *plain);
    // Pages gives -1 when pdfinfo fails, hence the check for a positive count before it is used as
    // the base.
    const int base = Pages(dir / "plain.pdf");
    ASSERT_GT(base, 0);

    setPDF(c.append, c.embed);
    if (c.failMerge) internal::SetMerge(FailingMerge);
    auto pdf = core->PDF({}, info->ID);
    // Taken out before any assertion on the result: a failing ASSERT returns from the test and
    // would leave the refusing merge in place for the tests that follow.
    if (c.failMerge) internal::SetMerge(nullptr);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string out = dir / ("out" + std::to_string(n) + ".pdf");
    testing::WriteText(out, *pdf);
    CheckClean(out);
    EXPECT_EQ(Pages(out), base + c.extraPages);

    std::vector<Embedded> want;
    for (const auto& [name, d, data] : c.embedded) {
      if (name == "ORIG") {
        // The original and the attachments are expected to carry the same modification date, in
        // PDF notation with the UTC offset at its end.
        want.push_back({"rechnung-" + std::to_string(n) + ".xml", d, "D:20250310093000+01'00'", xml});
      } else {
        want.push_back({name, d, "D:20250310093000+01'00'", data});
      }
    }
    std::vector<Embedded> got = EmbeddedFiles(out, dir / ("x" + std::to_string(n)));
    // The table lists the original first while the JSON has its own order, so both sides are
    // sorted before they are compared by index.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), want.size());
    // A size mismatch above does not stop the test; bounding by the shorter list keeps the index
    // valid and still compares the entries both have.
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].desc, want[i].desc) << got[i].name;
      EXPECT_EQ(got[i].modDate, want[i].modDate) << got[i].name;
      // Comparing inside EXPECT_TRUE reports just the name on failure, where EXPECT_EQ would print
      // both contents, which may be binary.
      EXPECT_TRUE(got[i].data == want[i].data) << got[i].name << " differs";
    }
  }
}

TEST_F(PipelineTest, DescriptionsInTheDocumentLanguage) {
  setPDF(false, true);
  ASSERT_TRUE(store->Update([](settings::Settings& s) { s.DocLang = "en"; }).has_value());
  const std::string src = put("en/r.xml", InvoiceWith({{"a.txt", "text/plain", "x"}}));
  auto info = core->Open(src);
  ASSERT_TRUE(info.has_value());
  auto pdf = core->PDF({}, info->ID);
  ASSERT_TRUE(pdf.has_value());
  testing::WriteText(dir / "en.pdf", *pdf);
  auto got = EmbeddedFiles(dir / "en.pdf", dir / "en-x");
  // A set, because the order of the files does not matter here. The two texts are the English
  // counterparts of the German ones expected in the tests around it.
  std::set<std::string> descs;
  for (const auto& e : got) descs.insert(e.desc);
  EXPECT_EQ(descs, (std::set<std::string>{"Original electronic file (authoritative)", "Attachment A1 of the document"}));
}

TEST_F(PipelineTest, WithoutAttachmentsAndEmbeddingTheInputComesBackUnchanged) {
  setPDF(true, false);
  auto info = core->Open(put("r.xml", InvoiceWith({})));
  ASSERT_TRUE(info.has_value());
  auto e = core->get(info->ID);
  // With nothing to append and embedding off, the input has to come back byte for byte. A string
  // that is no PDF shows this, since any attempt to parse it could not yield the same text.
  EXPECT_EQ(core->finishPDF({}, *e, "not even a PDF"), "not even a PDF");
}

TEST_F(PipelineTest, TheZUGFeRDOriginalIsTheReceivedPDF) {
  const fs::path f = testsupport::CorpusRoot() / "zugferd-corpus/XML-Rechnung/FX/EN16931_Einfach.pdf";
  // The corpus is optional, so its absence skips the test rather than failing it.
  if (!fs::exists(f)) GTEST_SKIP() << "corpus not present: " << f;
  setPDF(true, true);
  auto info = core->Open(f.string());
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  auto pdf = core->PDF({}, info->ID);
  ASSERT_TRUE(pdf.has_value());
  testing::WriteText(dir / "fx.pdf", *pdf);
  CheckClean(dir / "fx.pdf");
  auto got = EmbeddedFiles(dir / "fx.pdf", dir / "fx-x");
  // Exactly one file: the PDF as received is the original, and the invoice XML it carries is not
  // embedded beside it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "EN16931_Einfach.pdf");
  EXPECT_TRUE(got[0].data == testing::ReadText(f));
}

TEST_F(PipelineTest, BidiControlsInNamesAndTitlesReachNeitherThePageNorThePDF) {
  // A right-to-left override, and an isolate with its closing mark. After the override, text
  // displays backwards, so "rechnung" + rlo + "fdp.exe" looks like "rechnungexe.pdf" although it
  // ends in .exe.
  const std::string rlo = "\u202E", lri = "\u2066", pdi = "\u2069";
  std::string xml = InvoiceWith({{"rechnung" + rlo + "fdp.exe", "application/octet-stream", "MZ"}});
  xml = testing::Derive(xml, {{"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>RE-" + lri + "4711" + pdi + "</ram:ID>"}});
  const std::string src = put("beleg" + rlo + "lmx.xml", xml);
  auto info = core->Open(src);
  ASSERT_TRUE(info.has_value()) << info.error().Message();
  EXPECT_EQ(info->FileName, "beleglmx.xml");
  ASSERT_TRUE(info->Register.has_value());
  auto row = core->Register->Get({}, info->Register->ID);
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ(row->FileName, "beleglmx.xml");
  // The shown name loses the control character, but the path keeps it, because the file on disk
  // can be reached only under its real name.
  EXPECT_EQ(row->Path, src);
  EXPECT_EQ(info->Summary.Number, "RE-4711");
  std::vector<std::string> names;
  for (const auto& a : info->Summary.Attachments) names.push_back(a.Name);
  EXPECT_NE(std::find(names.begin(), names.end(), "rechnungfdp.exe"), names.end());

  auto page = core->HTML(info->ID);
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  setPDF(false, true);
  auto pdf = core->PDF({}, info->ID);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  testing::WriteText(dir / "bidi.pdf", *pdf);
  auto [text, rc] = Shell("pdftotext -raw " + Q(dir / "bidi.pdf") + " -");
  ASSERT_EQ(rc, 0) << text;
  auto [meta, mrc] = Shell("pdfinfo " + Q(dir / "bidi.pdf"));
  auto [list, lrc] = Shell("pdfdetach -list " + Q(dir / "bidi.pdf"));
  ASSERT_EQ(lrc, 0) << list;
  // The override is only in the names; the isolates of the number stay in its value but not in the title.
  for (const auto& [what, shown] : {std::pair{"page", *page}, std::pair{"PDF text", text}, std::pair{"PDF info", meta},
                                    std::pair{"embedded files", list}}) {
    // The loop covers the HTML page, the PDF's text, its document information and its list of
    // embedded files, which are the places a reader would see a name.
    EXPECT_EQ(shown.find(rlo), std::string::npos) << what;
  }
  std::vector<std::pair<std::string, std::string>> embedded;
  for (const auto& f : EmbeddedFiles(dir / "bidi.pdf", dir / "bidi-x")) embedded.emplace_back(f.name, f.desc);
  // EmbeddedFiles also compares the names inside the PDF with each other, so the cleaned name must
  // stand in every one of them.
  EXPECT_EQ(embedded, (std::vector<std::pair<std::string, std::string>>{
                          {"beleglmx.xml", "Elektronische Originaldatei (maßgeblich)"},
                          {"rechnungfdp.exe", "Anhang A1 aus dem Beleg"}}));
  EXPECT_EQ(meta.find(lri), std::string::npos) << meta;
  // Absence alone would also hold if the names had been dropped altogether; these checks show that
  // the cleaned names are really there.
  EXPECT_NE(page->find("rechnungfdp.exe"), std::string::npos);
  EXPECT_NE(page->find("beleglmx.xml"), std::string::npos);
  EXPECT_NE(text.find("rechnungfdp.exe"), std::string::npos) << text;
  EXPECT_NE(text.find("beleglmx.xml"), std::string::npos) << text;
  EXPECT_NE(meta.find("Nr. RE-4711"), std::string::npos) << meta;
}

TEST_F(PipelineTest, TheOriginalIsEmbeddedUnderItsNameMadeSafe) {
  setPDF(false, true);
  // Control characters disappear, while characters not allowed in a file name become an underscore
  // each: "a:b?.xml" gives "a_b_.xml". The second literal is split before "2J" because the escape
  // \x9B would otherwise swallow the digit 2.
  const struct {
    const char* what;
    std::string file;
    std::string embedded;
  } cases[] = {
      {"escape and terminal title", "beleg\x1B]0;x\x07.xml", "beleg]0;x.xml"},
      {"C1 control sequence introducer and next line", "beleg\xC2\x9B" "2J\xC2\x85.xml", "beleg2J.xml"},
      {"characters a file name may not hold", "a:b?.xml", "a_b_.xml"},
      {"a plain name stays", "Rechnung 17.xml", "Rechnung 17.xml"},
  };
  for (const auto& c : cases) {
    auto info = core->Open(put(c.file, InvoiceWith({})));
    ASSERT_TRUE(info.has_value()) << c.what << ": " << info.error().Message();
    auto pdf = core->PDF({}, info->ID);
    ASSERT_TRUE(pdf.has_value()) << c.what;
    testing::WriteText(dir / "safe.pdf", *pdf);
    auto got = EmbeddedFiles(dir / "safe.pdf", dir / "safe-x");
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].name, c.embedded) << c.what;
    // The source is read under its raw name, since just the embedded name is changed and the file
    // on disk keeps its own.
    EXPECT_TRUE(got[0].data == testing::ReadText(dir / c.file)) << c.what;
    core->Close(info->ID);
  }
}

class SourceBytesTest : public CoreFixture {};

TEST_F(SourceBytesTest, OnlyTheBytesThatWereOpened) {
  const std::string xml = testing::RichInvoice();
  // An XML file replaced after opening still gives what was opened.
  const std::string a = put("a/r.xml", xml);
  auto e = core->get(core->Open(a)->ID).value();
  testing::WriteText(a, testing::OtherAccountInvoice());
  // The file on disk now holds another invoice, so this can succeed only with bytes kept from the
  // time of opening.
  EXPECT_TRUE(core->sourceBytes(e) == xml);

  // A ZIP archive: its own bytes while unchanged, nothing once replaced.
  const std::string zip = fixture::ZIP({{"rechnung.xml", xml}});
  const std::string z = put("z/r.zip", zip);
  auto ze = core->get(core->Open(z)->ID).value();
  EXPECT_TRUE(core->sourceBytes(ze) == zip);
  testing::WriteText(z, fixture::ZIP({{"rechnung.xml", testing::OtherAccountInvoice()}}));
  // Unlike the XML above, a replaced archive gives an empty result, not the earlier bytes; a
  // caller has to treat empty as "original not available".
  EXPECT_TRUE(core->sourceBytes(ze).empty());

  // A link or a FIFO at the archive's path is never read, and never blocks.
  fs::remove(z);
  // The link leads to a regular, readable file, so a plain open would succeed and return foreign
  // bytes.
  fs::create_symlink(a, z);
  EXPECT_TRUE(core->sourceBytes(ze).empty());
  fs::remove(z);
  // Opening a FIFO for reading normally waits for a writer. None exists here, so a plain open
  // would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(z.c_str(), 0600), 0);
  EXPECT_TRUE(core->sourceBytes(ze).empty());

  // Bytes give their own bytes, never a file of that name in the working folder.
  const fs::path cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is saved before and put back
  // afterwards. The decoy b.xml has the very name given to OpenBytes.
  fs::current_path(dir.path());
  testing::WriteText("b.xml", "other");
  auto be = core->get(core->OpenBytes("b.xml", xml)->ID).value();
  EXPECT_TRUE(core->sourceBytes(be) == xml);
  fs::current_path(cwd);
}

TEST_F(SourceBytesTest, FiftyMebibytesAreTheLimit) {
  const std::string xml = testing::RichInvoice();
  // 52,428,800 is 50 × 1024 × 1024; the pair tests the last size allowed and the first one above
  // it.
  for (std::size_t size : {std::size_t(52'428'800), std::size_t(52'428'801)}) {
    std::string padded = xml + "<!--";
    // Fills an XML comment so that the document stays well-formed; the 3 leaves room for the
    // closing "-->". The total is then exactly size.
    padded += std::string(size - padded.size() - 3, 'x');
    padded += "-->";
    ASSERT_EQ(padded.size(), size);
    const std::string p = put("big/" + std::to_string(size) + ".xml", padded);
    auto info = core->Open(p);
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    auto e = core->get(info->ID).value();
    // One byte over the limit gives empty source bytes, yet opening the document still succeeds.
    EXPECT_EQ(core->sourceBytes(e).size(), size == 52'428'800 ? size : 0u) << size;
    core->Close(info->ID);
  }
}

class ExportTest : public PipelineTest {};

TEST_F(ExportTest, AutomaticSavesNeverReplaceAndAreRecorded) {
  setPDF(false, false);
  ASSERT_TRUE(store->Update([&](settings::Settings& s) {
    // {Jahr} becomes 2024 and {Nummer} becomes RE-2024-0815 for this invoice, which gives
    // ablage/2024/RE-2024-0815.pdf as the first path. The folders do not exist beforehand, so the
    // automatic save has to create them.
    s.PDFBaseDir = (dir.path() / "ablage").string();
    s.PDFSubdirs = "{Jahr}";
    s.PDFFileName = "{Nummer}";
  }).has_value());
  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  const std::string folder = (dir.path() / "ablage/2024").string();
  // Numbering starts at 2 and goes in before the extension; the first save keeps the plain name.
  for (const char* want : {"RE-2024-0815.pdf", "RE-2024-0815 (2).pdf", "RE-2024-0815 (3).pdf"}) {
    auto p = core->ExportAuto({}, info->ID);
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    EXPECT_EQ(*p, folder + "/" + want);
    struct stat st {};
    ASSERT_EQ(::stat(p->c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    CheckClean(*p);
  }
  // Both the open document and the register row hold the latest path, while the register's action
  // list below keeps one "pdf" entry per save.
  EXPECT_EQ(core->Exported(info->ID).value(), folder + "/RE-2024-0815 (3).pdf");
  auto row = core->Register->ByFingerprint({}, core->get(info->ID)->fp);
  ASSERT_TRUE(row.has_value()) << row.error().Message();
  EXPECT_EQ(row->PDFPath, folder + "/RE-2024-0815 (3).pdf");
  auto actions = core->Register->Actions({}, row->ID);
  ASSERT_TRUE(actions.has_value());
  EXPECT_EQ(std::count_if(actions->begin(), actions->end(), [](const auto& a) { return a.Kind == "pdf"; }), 3);

  // Bytes without fingerprint: written, nothing recorded.
  auto bytes = core->get(info->ID).value();
  // Clears the fingerprint in the local copy and then calls exportAuto, which takes the entry
  // itself rather than an ID.
  bytes.fp.clear();
  auto p = core->exportAuto({}, bytes);
  ASSERT_TRUE(p.has_value());
  auto after = core->Register->Actions({}, row->ID);
  EXPECT_EQ(after->size(), actions->size());
  EXPECT_EQ(core->ExportAuto({}, "d99").error().Is(ErrNotFound()), true);
}

TEST_F(ExportTest, FailuresLeaveNoTemporaryFileAndTheTargetUntouched) {
  setPDF(false, false);
  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  // A missing folder, a target that is a folder.
  fs::create_directories(dir.path() / "out/ziel.pdf");
  for (std::string target : {(dir.path() / "fehlt/x.pdf").string(), (dir.path() / "out/ziel.pdf").string()}) {
    auto r = core->ExportPDF({}, info->ID, target);
    EXPECT_FALSE(r.has_value()) << target;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "out/ziel.pdf"));
  // A path given explicitly gets no missing folders created, in contrast to the automatic save.
  EXPECT_FALSE(fs::exists(dir.path() / "fehlt"));
  // Walks the whole test folder, since a leftover beginning with ".blv-" could lie beside either
  // target or elsewhere.
  for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_FALSE(f.path().filename().string().starts_with(".blv-")) << f.path();
  }
  // A failed save is not remembered as an export of the document.
  EXPECT_TRUE(core->Exported(info->ID).error().Is(ErrNotFound()));
}

TEST_F(ExportTest, PickedPathIsReplacedAndRemembered) {
  setPDF(false, false);
  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  const std::string target = dir / "gewählt.pdf";
  testing::WriteText(target, "alt");
  auto r = core->ExportPDF({}, info->ID, target);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(*r, target);
  EXPECT_TRUE(testing::ReadText(target).starts_with("%PDF-"));
  // The folder of the chosen file is stored as PDFDir, the value DefaultPDFPath draws on further
  // down.
  EXPECT_EQ(store->Get().PDFDir, dir.path().string());
  EXPECT_EQ(core->Exported(info->ID).value(), target);

  // No-replace: the first free name.
  auto n = core->ExportPDF({}, info->ID, target, true);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, (dir / "gewählt (2).pdf"));

  // The proposal: the remembered folder while no automatic folders are set and it exists.
  auto d = core->DefaultPDFPath(info->ID);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->first, dir.path().string());
  ASSERT_TRUE(store->Update([](settings::Settings& s) { s.PDFSubdirs = "{Jahr}"; }).has_value());
  // With a subfolder pattern set, the remembered folder is passed over: the proposal is the
  // source's own folder "in" plus 2024 from {Jahr}.
  EXPECT_EQ(core->DefaultPDFPath(info->ID)->first, (dir.path() / "in/2024").string());
  ASSERT_TRUE(store->Update([&](settings::Settings& s) {
    s.PDFSubdirs = "";
    s.PDFDir = (dir.path() / "weg").string();
  }).has_value());
  // "weg" does not exist, so the proposal falls back to the folder of the opened file.
  EXPECT_EQ(core->DefaultPDFPath(info->ID)->first, (dir.path() / "in").string());
  EXPECT_TRUE(core->DefaultPDFPath("d9").error().Is(ErrNotFound()));
}

TEST_F(ExportTest, TheLastFolderKeepsWhatAnotherStoreSavedMeanwhile) {
  setPDF(false, false);
  const std::string file = dir / "settings.json";
  // Two stores on one file stand for two processes. Each reads the file for itself, so a change
  // made through one is not handed to the other in memory.
  auto mine = settings::Store::Open(file).first;
  ASSERT_TRUE(mine->Update([](settings::Settings& s) { s.PDFEmbedSource = false; }).has_value());
  core->Settings = mine;
  // Another process (the open window) saves a setting after this store read the file.
  auto other = settings::Store::Open(file).first;
  ASSERT_TRUE(other->Update([](settings::Settings& s) { s.PDFFileName = "{Nummer} aus dem Fenster"; }).has_value());

  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  // The failing attempt must not create the folder; it is made by hand on the next line, and the
  // same call then succeeds.
  ASSERT_TRUE(core->ExportPDF({}, info->ID, dir / "out/r.pdf").has_value() == false);  // no folder "out"
  fs::create_directories(dir.path() / "out");
  ASSERT_TRUE(core->ExportPDF({}, info->ID, dir / "out/r.pdf").has_value());
  // A newly opened store reads what is really on disk. If saving PDFDir wrote back the whole state
  // that mine had read earlier, the file name pattern saved by other would be lost.
  auto reread = settings::Store::Open(file).first->Get();
  EXPECT_EQ(reread.PDFDir, (dir.path() / "out").string());
  EXPECT_EQ(reread.PDFFileName, "{Nummer} aus dem Fenster");
  EXPECT_FALSE(reread.PDFEmbedSource);
  // Hands the core the fixture's own store again, in place of the one opened for this test.
  core->Settings = store;
}

TEST_F(ExportTest, EightSavesAtOnceEachGetTheirOwnName) {
  setPDF(false, false);
  ASSERT_TRUE(store->Update([&](settings::Settings& s) {
    s.PDFBaseDir = (dir.path() / "race").string();
    s.PDFFileName = "X";
  }).has_value());
  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  auto e = core->get(info->ID).value();
  // Sized in advance, so each thread writes its own element and no lock is needed.
  std::vector<std::string> paths(8);
  {
    // The jthread destructors join at the end of this block, so paths is complete before it is
    // read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        auto p = core->exportAuto({}, e);
        if (p) paths[i] = *p;
      });
    }
  }
  // A name given out twice or a failed save, which leaves an empty string, makes this set differ
  // from the wanted one: X.pdf and X (2).pdf to X (8).pdf.
  std::set<std::string> got(paths.begin(), paths.end());
  std::set<std::string> want;
  want.insert(dir / "race/X.pdf");
  for (int i = 2; i <= 8; ++i) want.insert(dir / ("race/X (" + std::to_string(i) + ").pdf"));
  EXPECT_EQ(got, want);
  const std::string first = testing::ReadText(dir / "race/X.pdf");
  // Equal sizes show that no file was cut short. The bytes themselves are not compared.
  for (const std::string& p : want) EXPECT_EQ(testing::ReadText(p).size(), first.size()) << p;
}

TEST_F(ExportTest, TheBrowserRoadWithoutABrowser) {
  setPDF(false, false, "edge");
  auto info = core->Open(put("in/r.xml", testing::RichInvoice()));
  ASSERT_TRUE(info.has_value());
  // An empty folder of its own for temporary files, so that anything the failed run leaves behind
  // can be seen at the end.
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const char* oldPath = std::getenv("PATH");
  // Copied because a pointer from getenv may become invalid once setenv changes the variable.
  // Afterwards the pointer serves just to tell whether the variable was set at all.
  const std::string savedPath = oldPath ? oldPath : "";
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  const char* oldBrowser = std::getenv("BLV_BROWSER");
  const std::string savedBrowser = oldBrowser ? oldBrowser : "";
  ::unsetenv("BLV_BROWSER");
  ::setenv("PATH", (dir.path() / "empty").c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  auto r = core->PDF({}, info->ID);
  // The environment is put back before the first assertion, since a failing ASSERT would leave the
  // test and pass the changed values on to later ones.
  if (oldPath) ::setenv("PATH", savedPath.c_str(), 1);
  if (oldTmp) ::setenv("TMPDIR", savedTmp.c_str(), 1); else ::unsetenv("TMPDIR");
  if (oldBrowser) ::setenv("BLV_BROWSER", savedBrowser.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  // The kind of error has to survive although a hint is added to its message, so callers can still
  // test for it with Is.
  EXPECT_TRUE(r.error().Is(pdfexport::ErrNoBrowser()));
  EXPECT_TRUE(r.error().Message().ends_with(" (Tipp: in den Einstellungen „PDF-Erzeugung: eingebaut“ wählen)"))
      << r.error().Message();
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ExportTest, TheBrowserRoadWithChromium) {
  if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium not installed";
  setPDF(false, true, "edge");
  // BLV_SOURCE_DIR comes from the build and must point to the source tree. The script is handed
  // over through BLV_BROWSER in place of a browser path.
  const std::string launcher = std::string(BLV_SOURCE_DIR) + "/src/pdfexport/browser_test_chromium.sh";
  const char* old = std::getenv("BLV_BROWSER");
  const std::string saved = old ? old : "";
  ::setenv("BLV_BROWSER", launcher.c_str(), 1);
  auto info = core->Open(put("in/r.xml", InvoiceWith({{"a.txt", "text/plain", "hallo"}})));
  ASSERT_TRUE(info.has_value());
  auto r = core->PDF({}, info->ID);
  if (old) ::setenv("BLV_BROWSER", saved.c_str(), 1); else ::unsetenv("BLV_BROWSER");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  testing::WriteText(dir / "b.pdf", *r);
  CheckClean(dir / "b.pdf");
  auto [text, rc] = Shell("pdftotext " + Q(dir / "b.pdf") + " -");
  EXPECT_NE(text.find("RE-2024-0815"), std::string::npos);
  auto got = EmbeddedFiles(dir / "b.pdf", dir / "b-x");
  // The original and a.txt: embedding is expected for PDFs made by the browser just as for those
  // of the built-in engine.
  ASSERT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace blv::app
