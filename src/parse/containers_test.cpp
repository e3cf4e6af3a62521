/*
 * Checks how invoices packed in PDF and ZIP containers are read: which inner file becomes the
 * document, what becomes of the others, where the size limits lie and which error comes out. Most
 * tests build a container in memory with the fixture builder and pass its bytes to
 * internal::bytesWith with the test readers, so the number given to testInvoice shows which file
 * was read. The last group writes real files to a temporary folder and calls File, which uses the
 * program's own readers and also looks beside the container. Expected texts are German, so the
 * fixtures set the UI language before each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "parse/internal.h"
#include "parse/parse.h"
#include "parse/test_reader.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;
using fixture::EmbeddedFile;
using fixture::ZipEntry;
using testing::kTestReaders;
using testing::testInvoice;

class Containers : public ::testing::Test {
 protected:
  // Error messages and labels such as "PDF-Anhang" follow the UI language, and the tests compare
  // them word for word.
  void SetUp() override { i18n::SetUI("de"); }
};

// The path is just the name handed over with the bytes; the PDF itself is built in memory from the
// pages and the embedded files.
Result<model::Document> readPDF(const std::vector<EmbeddedFile>& files, const fixture::Pages& pages = {{"Seite"}}) {
  return internal::bytesWith(kTestReaders, "C:\\Eingang\\rechnung.pdf", fixture::PDF(pages, files));
}

Result<model::Document> readZIP(const std::vector<ZipEntry>& entries, std::string name = "post.zip") {
  return internal::bytesWith(kTestReaders, name, fixture::ZIP(entries));
}

// Comparing the whole list checks the number, the order and the names of the attachments in one
// step.
std::vector<std::string> filenames(const model::Document& d) {
  std::vector<std::string> out;
  for (const auto& a : d.Attachments) out.push_back(a.Filename);
  return out;
}

// PDF container

TEST_F(Containers, PDFInvoiceFileIsTheInvoiceAndOtherFilesFollowAsAttachments) {
  // The invoice brings an attachment of its own with empty content, so that one takes the first
  // place and the PDF's other files are numbered after it.
  std::string xml = testInvoice("R-1", "<Attachment id=\"lief\" filename=\"lieferschein.pdf\" empty=\"1\"/>");
  std::string pdf = fixture::PDF({{"Seite"}}, {{"1", "factur-x.xml", "", xml},
                                               {"2", "data.xml", "Zusatzdaten", "<daten/>"},
                                               {"3", "bild.png", "", "PNG"}});
  auto doc = internal::bytesWith(kTestReaders, "/srv/eingang/rechnung.pdf", pdf);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "R-1");
  EXPECT_EQ(doc->FileName, "rechnung.pdf");
  EXPECT_EQ(doc->Standard, "EN 16931 in PDF (ZUGFeRD/Factur-X)");
  EXPECT_EQ(doc->SourcePDF, pdf);
  EXPECT_EQ(doc->SourceXML, xml);
  ASSERT_EQ(doc->Attachments.size(), 3u);
  // First what the XML lists, then the PDF's remaining files in the order of their keys;
  // factur-x.xml itself is the invoice and is not listed again.
  EXPECT_EQ(filenames(*doc), (std::vector<std::string>{"lieferschein.pdf", "data.xml", "bild.png"}));
  const model::Attachment& data = doc->Attachments[1];
  // lieferschein.pdf from the XML holds A1, so the PDF's first extra file gets A2. A second XML
  // file is an ordinary attachment once the invoice is chosen.
  EXPECT_EQ(data.Key, "A2");
  // An embedded file has no id of its own, so its file name serves as one.
  EXPECT_EQ(data.ID, "data.xml");
  EXPECT_EQ(data.Description, "Zusatzdaten");
  EXPECT_EQ(data.Data, "<daten/>");
  EXPECT_EQ(data.Source, "PDF-Anhang");
  EXPECT_EQ(doc->Attachments[2].Key, "A3");
}

// The Data of the files stays empty in the case list; the test fills it in before it builds the
// PDF.
struct ChoiceCase {
  const char* label;
  std::vector<EmbeddedFile> files;  // the number of each document is its file name
  const char* invoice;              // number of the document read
  std::vector<std::string> attachments;
};

// GoogleTest finds this by argument lookup and prints the label for a case instead of the raw
// bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class PDFChoice : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(PDFChoice, ChoosesTheInvoiceXML) {
  const auto& c = GetParam();
  std::vector<EmbeddedFile> files = c.files;
  // Each file, even one named .txt, gets a readable invoice numbered with its own file name. The
  // number that comes back therefore tells which file was chosen, and the choice can rest only on
  // names and order, not on content.
  for (auto& f : files) f.Data = testInvoice(f.Filename);
  auto doc = readPDF(files);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, c.invoice);
  EXPECT_EQ(filenames(*doc), c.attachments);
}

// The first field of a file is its key in the name tree, the second its file name. In the second
// case factur-x.xml is listed first but has key b, so Factur-X.xml under key a wins and the other
// becomes an attachment. In the folder case the trailing slash is ignored and the last part,
// xrechnung.xml, counts as the invoice name, while the reported name keeps its full form. With a
// backslash the whole string is one name, which matches no invoice name, so the first XML is
// taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, PDFChoice,
    ::testing::Values(
        ChoiceCase{"the only XML by its extension", {{"1", "invoice.xml", "", ""}}, "invoice.xml", {}},
        ChoiceCase{"two invoice names: the first in the name tree's order",
                   {{"b", "factur-x.xml", "", ""}, {"a", "Factur-X.xml", "", ""}},
                   "Factur-X.xml",
                   {"factur-x.xml"}},
        ChoiceCase{"invoice names compared in small letters",
                   {{"1", "anlage.xml", "", ""}, {"2", "ZUGFeRD-invoice.xml", "", ""}},
                   "ZUGFeRD-invoice.xml",
                   {"anlage.xml"}},
        ChoiceCase{"folders separated by slash",
                   {{"1", "anlage.xml", "", ""}, {"2", "ordner/xrechnung.xml/", "", ""}},
                   "ordner/xrechnung.xml/",
                   {"anlage.xml"}},
        ChoiceCase{"a backslash separates nothing",
                   {{"1", "anlage.xml", "", ""}, {"2", "ordner\\zugferd_invoice.xml", "", ""}},
                   "anlage.xml",
                   {"ordner\\zugferd_invoice.xml"}},
        ChoiceCase{"an invoice name wins over an earlier XML",
                   {{"1", "a.XML", "", ""}, {"2", "b.txt", "", ""}, {"3", "xrechnung.xml", "", ""}},
                   "xrechnung.xml",
                   {"a.XML", "b.txt"}}));

TEST_F(Containers, PDFWithoutEmbeddedXMLIsAPlainError) {
  // Both ways of having no XML must give the same error: no embedded files at all, and only files
  // of another type.
  for (const auto& files : {std::vector<EmbeddedFile>{}, std::vector<EmbeddedFile>{{"1", "bild.png", "", "PNG"}}}) {
    auto doc = readPDF(files);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Message(), "das PDF enthält keine eingebettete E-Rechnung (kein ZUGFeRD/Factur-X)");
    // ErrUnsupported is kept for content that was found but has an unknown kind; a PDF without an
    // invoice must stay distinguishable from that.
    EXPECT_FALSE(doc.error().Is(ErrUnsupported()));
  }
}

TEST_F(Containers, PDFTheLibraryCannotReadIsAnError) {
  // The %PDF header is enough to send the bytes down the PDF path, where opening them then fails.
  auto doc = internal::bytesWith(kTestReaders, "kaputt.pdf", std::string("%PDF-1.7\n\x01\xFF kein PDF\n"));
  ASSERT_FALSE(doc.has_value());
  // Only the prefix is compared, because the rest of the message carries the detail of the
  // failure.
  EXPECT_TRUE(doc.error().Message().starts_with("PDF kann nicht gelesen werden: ")) << doc.error().Message();
  EXPECT_FALSE(doc.error().Is(ErrUnsupported()));
}

TEST_F(Containers, EmbeddedXMLErrorNamesTheFileAndStaysRecognisable) {
  auto doc = readPDF({{"1", "factur-x.xml", "", "<html/>"}});
  ASSERT_FALSE(doc.has_value());
  // The file name is put in front of the reader's error without losing its kind:
  // Is(ErrUnsupported()) still holds for the wrapped error, so callers can test for it as with a
  // bare XML file.
  EXPECT_EQ(doc.error().Message(),
            "eingebettete Datei factur-x.xml: kein unterstützter elektronischer Beleg (Wurzelelement html)");
  EXPECT_TRUE(doc.error().Is(ErrUnsupported()));
}

TEST_F(Containers, StandardGetsThePDFNoteOnlyWhenItHasNoneAndIsSet) {
  // A standard that already mentions ZUGFeRD is left alone, an empty one stays empty rather than
  // becoming a bare note, and just the third case gets the suffix.
  for (auto [standard, want] : {std::pair{"ZUGFeRD 2.3 (EN 16931)", "ZUGFeRD 2.3 (EN 16931)"},
                                std::pair{"", ""}, std::pair{"XRechnung 3.0", "XRechnung 3.0 in PDF (ZUGFeRD/Factur-X)"}}) {
    auto doc = readPDF({{"1", "factur-x.xml", "", testInvoice("R", "", standard)}});
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    EXPECT_EQ(doc->Standard, want);
  }
}

TEST_F(Containers, PDFAttachmentsFollowTheXMLsAndAllGetKeys) {
  // One attachment with empty content and one with data: both kinds must keep their place ahead of
  // the PDF's files.
  std::string xml = testInvoice("R", "<Attachment id=\"x1\" empty=\"1\"/><Attachment id=\"x2\" data=\"2\"/>");
  auto doc = readPDF({{"1", "factur-x.xml", "", xml},
                      {"2", "a.pdf", "", "a"},
                      {"3", "b.pdf", "", "b"},
                      {"4", "c.pdf", "", "c"}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  std::vector<std::string> keys, ids;
  for (const auto& a : doc->Attachments) keys.push_back(a.Key), ids.push_back(a.ID);
  // Keys run on across both sources: x1 and x2 take A1 and A2, the three PDF files A3 to A5.
  // Numbering each source by itself would give duplicate keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"A1", "A2", "A3", "A4", "A5"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"x1", "x2", "a.pdf", "b.pdf", "c.pdf"}));
}

TEST_F(Containers, PDFAttachmentsLinkToLinesByConvention) {
  auto doc = readPDF({{"1", "factur-x.xml", "", testInvoice("R", "<Line id=\"1\"/><Line id=\"10\"/>")},
                      {"2", "Aufmass Pos-10.pdf", "", "a"}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 1u);
  EXPECT_EQ(doc->Attachments[0].LineIDs, (std::vector<std::string>{"10"}));
  EXPECT_TRUE(doc->Attachments[0].AutoLinked);
  // The link is kept on both sides, as line ids in the attachment and as the attachment's key in
  // the line, and the two must agree.
  EXPECT_EQ(doc->Lines[1].AttachmentKeys, (std::vector<std::string>{"A1"}));
  EXPECT_TRUE(doc->Lines[0].AttachmentKeys.empty());
}

TEST_F(Containers, EmbeddedFileIsCutAt32MiB) {
  // 32 MiB are 33,554,432 bytes, so this file is ten bytes over. It is kept in shortened form, not
  // dropped.
  std::string big(33'554'432 + 10, 'x');
  auto doc = readPDF({{"1", "factur-x.xml", "", testInvoice("R")}, {"2", "gross.bin", "", big}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 1u);
  EXPECT_EQ(doc->Attachments[0].Data->size(), 33'554'432u);
}

TEST_F(Containers, EmbeddedFilesPastTheirSumAreLeftOutButTheInvoiceIsRead) {
  // Many names for one stream of 32 MiB of zeros that compresses to a few KiB: decoded, the files
  // would come to gigabytes.
  EmbeddedFile bomb{"a", "bombe.bin", "", std::string(32u << 20, '\0')};
  // 200 names times 32 MiB would be 6,400 MiB once decoded, although the stream is stored just
  // once.
  bomb.Copies = 200;
  // The invoice has the last key, so it is reached after the bombs have used up the sum and must
  // be read all the same.
  auto doc = readPDF({bomb, {"z", "factur-x.xml", "", testInvoice("R-Bombe")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "R-Bombe");
  // Four files of 32 MiB make exactly 128 MiB, which still fits; the other 196 are left out.
  EXPECT_EQ(doc->Attachments.size(), 4u);
}

TEST_F(Containers, AFileLeftOutForTheSumStillUsesItUp) {
  // One byte, three names of one stream that gives more than a file may hold (three files of
  // 32 MiB), a second such stream for which only 32 MiB less one byte are left: it is left out,
  // and what it cost leaves nothing for the small file after it.
  std::string over((40u << 20), '\0');
  EmbeddedFile shared{"b", "geteilt.bin", "", over};
  shared.Copies = 3;
  // Counted out: 1 + 3 x 33,554,432 = 100,663,297 bytes are used after key b. Of 134,217,728 (128
  // MiB) that leaves 33,554,431, one byte too few for a file cut at 32 MiB.
  auto doc = readPDF({{"a", "eins.bin", "", "1"},
                      shared,
                      {"c", "zuviel.bin", "", over + "c"},
                      {"d", "klein.txt", "", "klein"},
                      {"z", "factur-x.xml", "", testInvoice("R-Summe")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "R-Summe");
  // klein.txt has five bytes and would have fitted had zuviel.bin not been charged. Charging files
  // that are left out bounds the decoding work, not just the memory kept.
  EXPECT_EQ(filenames(*doc), (std::vector<std::string>{"eins.bin", "geteilt.bin", "geteilt.bin", "geteilt.bin"}));
  for (std::size_t i = 1; i < doc->Attachments.size(); ++i) EXPECT_EQ(doc->Attachments[i].Data->size(), 32u << 20);
}

TEST_F(Containers, LongNamesAndDescriptionsOfEmbeddedFilesAreCutWithAWarning) {
  i18n::SetUI("de");
  const std::string name = std::string(20'000, 'n') + ".csv";
  // 10,000 letters and one ä are 10,001 characters, just one over the limit. The ä takes two bytes
  // in UTF-8, and the limit counts characters.
  const std::string description = std::string(10'000, 'd') + "ä";
  auto doc = readPDF({{"a", "kurz.txt", "kurz", "1"},
                      {"b", name, description, "2"},
                      {"z", "factur-x.xml", "", testInvoice("R-Namen")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 2u);
  EXPECT_EQ(doc->Attachments[0].Filename, "kurz.txt");
  EXPECT_EQ(doc->Attachments[0].Description, "kurz");
  // The ellipsis counts towards the limit: 9,999 letters and the sign make 10,000 characters. The
  // .csv ending goes with the part cut off.
  EXPECT_EQ(doc->Attachments[1].Filename, std::string(9'999, 'n') + "…");
  // The id comes from the shortened name, so the long text does not survive there.
  EXPECT_EQ(doc->Attachments[1].ID, doc->Attachments[1].Filename);
  EXPECT_EQ(doc->Attachments[1].Description, std::string(9'999, 'd') + "…");
  std::vector<std::string> cut;
  for (const model::Finding& f : doc->Findings) {
    // Findings of other rules may be present and do not matter here.
    if (f.Rule != "BLV-CUT") continue;
    EXPECT_EQ(f.Severity, model::Severity::Warning);
    cut.push_back(f.Message);
  }
  // Each shortened text gets its own warning. The 2 in the path is the file's position by key,
  // counted from 1: kurz.txt is the first, the long name the second.
  EXPECT_EQ(cut, (std::vector<std::string>{
                     "Der Text von /EmbeddedFiles[2]/UF war länger als 10000 Zeichen und wurde gekürzt.",
                     "Der Text von /EmbeddedFiles[2]/Desc war länger als 10000 Zeichen und wurde gekürzt."}));
}

// ZIP container

TEST_F(Containers, ZIPCandidatesAreTriedInByteOrderOfTheirNames) {
  std::string pdf = fixture::PDF({{"Seite"}}, {{"1", "factur-x.xml", "", testInvoice("aus-pdf")}});
  // a.pdf stands second in the archive but sorts before b.xml, so the order of the entries in the
  // ZIP has no say. A PDF candidate goes through the whole PDF path, including the search for its
  // embedded XML.
  auto doc = readZIP({{"b.xml", testInvoice("b")}, {"a.pdf", pdf}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "aus-pdf");
  // The name shows the archive and the entry; the name of the XML inside the PDF does not appear.
  EXPECT_EQ(doc->FileName, "post.zip › a.pdf");
  EXPECT_EQ(doc->SourcePDF, pdf);

  // Capital letters sort before small ones.
  auto upper = readZIP({{"anhang.xml", testInvoice("anhang")}, {"Rechnung.XML", testInvoice("rechnung")}});
  ASSERT_TRUE(upper.has_value()) << upper.error().Message();
  EXPECT_EQ(upper->Number, "rechnung");
}

TEST_F(Containers, ZIPPassesOverCandidatesThatDoNotRead) {
  // Three kinds of failure come before the first good entry: an unknown root element, text that is
  // no XML, and a broken PDF. None of them may end the search, and it stops at d.xml without going
  // on to e.xml.
  auto doc = readZIP({{"a.xml", "<html/>"},
                      {"b.xml", "kein XML"},
                      {"c.pdf", "%PDF-1.7 kaputt"},
                      {"d.xml", testInvoice("d")},
                      {"e.xml", testInvoice("e")}},
                     "C:\\Post\\post.zip");
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "d");
  EXPECT_EQ(doc->FileName, "post.zip › d.xml");
}

TEST_F(Containers, ZIPWithoutReadableCandidateIsAPlainError) {
  // The third archive holds a readable invoice, but .txt does not make an entry a candidate.
  for (const auto& entries : {std::vector<ZipEntry>{{"rechnung.xml", "kein XML, nur Text"}},
                              std::vector<ZipEntry>{{"seite.xml", "<html/>"}},
                              std::vector<ZipEntry>{{"rechnung.txt", testInvoice("R")}}}) {
    auto doc = readZIP(entries);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().Message(), "das ZIP-Archiv enthält keinen unterstützten Beleg");
    // Unlike in a PDF, the error of a single candidate is not passed on: seite.xml alone would
    // give ErrUnsupported, yet the archive reports its own plain error.
    EXPECT_FALSE(doc.error().Is(ErrUnsupported()));
  }
}

TEST_F(Containers, ZIPTheReaderCannotOpenIsAnError) {
  // The bytes start with the signature of a ZIP entry header, so they are taken for an archive.
  // The length 16 covers the four signature bytes and the twelve characters after them.
  auto doc = internal::bytesWith(kTestReaders, "a.zip", std::string("PK\x03\x04 kein Archiv", 16));
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().Message().starts_with("ZIP-Archiv kann nicht gelesen werden: ")) << doc.error().Message();
  EXPECT_FALSE(doc.error().Is(ErrUnsupported()));
}

TEST_F(Containers, ZIPSkipsFoldersAndNamesThatClimb) {
  // '.' sorts before '2', so ../boese.xml would be tried first and win if names that climb were
  // not skipped. The entry 2024/ is a folder and holds nothing to read.
  auto doc = readZIP({{"../boese.xml", testInvoice("boese")},
                      {"a..b.xml", testInvoice("punkte")},
                      {"2024/", "", false, true},
                      {"2024/rechnung.xml", testInvoice("gut")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "gut");
}

TEST_F(Containers, ZIPEntryStoredOrDeflatedReadsAlike) {
  // The third field stores the entry without compression; the other tests leave it out.
  auto doc = readZIP({{"r.xml", testInvoice("gespeichert"), true}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "gespeichert");
}

TEST_F(Containers, ZIPPassesOverEntriesItCannotDecode) {
  ZipEntry unknownMethod{"a.xml", testInvoice("a")};
  // a.xml sorts first, so the reader meets the entry it cannot decode before the good one and has
  // to go on to b.xml.
  unknownMethod.Method = 77;
  auto doc = readZIP({unknownMethod, {"b.xml", testInvoice("b")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Number, "b");
}

// The entries are made when the case runs: a case holds up to 150 MiB, and the case list is
// copied in every test process, also in those that run other tests.
struct BombCase {
  const char* label;
  // A lambda without captures converts to this pointer, so copying a case copies two pointers and
  // no entries.
  std::vector<ZipEntry> (*entries)();
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.label; }

class ZIPBomb : public ::testing::TestWithParam<BombCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// The header then states a size that need not match the data. With the default single byte, a
// limit on declared sizes can be tested without building large entries.
ZipEntry declared(std::string name, uint32_t size, std::string data = "x") {
  ZipEntry e{std::move(name), std::move(data)};
  e.DeclaredSize = size;
  return e;
}

TEST_P(ZIPBomb, IsRefusedWhole) {
  std::vector<ZipEntry> entries = GetParam().entries();
  // A good invoice goes in front, under a name that sorts before the others. The refusal thus
  // applies to the whole archive and does not depend on whether a candidate could be read.
  entries.insert(entries.begin(), {"a.xml", testInvoice("R")});
  auto doc = readZIP(entries);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().Message(), "ZIP-Archiv ist zu groß oder stark komprimiert (Schutz vor ZIP-Bomben)");
}

// Five times 30 MiB are 150 MiB, over the sum of 128 MiB, while each entry stays under the 32 MiB
// allowed for one. Only the check of the sum can refuse these archives.
std::vector<ZipEntry> fiveTimes(uint32_t declaredSize, std::size_t realSize) {
  std::vector<ZipEntry> out;
  for (int i = 0; i < 5; ++i) out.push_back(declared("teil" + std::to_string(i) + ".bin", declaredSize, std::string(realSize, '\0')));
  return out;
}

// 33,554,433 is 32 MiB plus one byte, and the entry is a picture, so entries that are no
// candidates are checked too. In the second case the headers claim 150 MiB for five real bytes; in
// the third they claim five bytes for 150 MiB of zeros, which is noticed only by counting what
// decoding yields.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZIPBomb,
    ::testing::Values(BombCase{"one entry declared over 32 MiB, no candidate",
                               [] { return std::vector<ZipEntry>{declared("bild.png", 33'554'433)}; }},
                      BombCase{"declared sum over 128 MiB", [] { return fiveTimes(30u << 20, 1); }},
                      BombCase{"headers that understate: real sum over 128 MiB", [] { return fiveTimes(1, 30u << 20); }}));

TEST_F(Containers, ZIPEntryAtTheLimitsIsRead) {
  // Exactly 32 MiB is still allowed; one byte more is the first case of ZIPBomb, which is refused.
  auto doc = readZIP({declared("bild.png", 33'554'432), {"r.xml", testInvoice("R")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
}

TEST_F(Containers, ZIPEntryThatGivesMoreThanItDeclaresIsCutAt32MiB) {
  // The entry declares 100 bytes but holds 40 MiB; the referenced file gets the first 32 MiB.
  auto doc = readZIP({declared("gross.bin", 100, std::string(40u << 20, 'g')),
                      {"r.xml", testInvoice("R", "<Attachment id=\"g\" filename=\"gross.bin\"/>")}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  ASSERT_EQ(doc->Attachments.size(), 1u);
  ASSERT_TRUE(doc->Attachments[0].Data.has_value());
  EXPECT_EQ(doc->Attachments[0].Data->size(), 33'554'432u);
}

TEST_F(Containers, ZIPNestingEndsAfterThreeArchives) {
  // Each level holds the previous one as a candidate named like an invoice.
  std::string inner = testInvoice("innen");
  std::vector<std::string> levels;
  for (int i = 0; i < 4; ++i) {
    // Each pass wraps the last result once more, so levels[i] has i + 1 archives around the
    // invoice. The entry is named .xml but holds a ZIP, so its bytes decide how it is read, not
    // its ending.
    inner = fixture::ZIP({{"rechnung.xml", inner}});
    levels.push_back(inner);
  }
  auto three = internal::bytesWith(kTestReaders, "post.zip", levels[2]);
  ASSERT_TRUE(three.has_value()) << three.error().Message();
  EXPECT_EQ(three->Number, "innen");
  // Only the entry of the outermost archive is named, however deep the invoice lies.
  EXPECT_EQ(three->FileName, "post.zip › rechnung.xml");
  auto four = internal::bytesWith(kTestReaders, "post.zip", levels[3]);
  ASSERT_FALSE(four.has_value());
  // The fourth archive counts as a candidate that does not read, so the outer one reports that it
  // found nothing and names no depth limit.
  EXPECT_EQ(four.error().Message(), "das ZIP-Archiv enthält keinen unterstützten Beleg");
}

TEST_F(Containers, ZIPLooksUpReferencedFilesBesideTheCandidateThenByTheirName) {
  // The invoice lies in 2024/, so that folder is searched first. Id 1 finds 2024/anlage.pdf before
  // the file of the same name at the top. Id 2 is resolved to oben.txt and found as 2024/oben.txt.
  // Id 3 has no match in the folder and is found by its name at the top.
  std::string xml = testInvoice("R",
                                "<Attachment id=\"1\" filename=\"anlage.pdf\"/>"
                                "<Attachment id=\"2\" filename=\"./unter/../oben.txt\"/>"
                                "<Attachment id=\"3\" filename=\"nur-oben.txt\"/>"
                                "<Attachment id=\"4\" filename=\"fehlt.pdf\"/>"
                                "<Attachment id=\"5\" filename=\"anlage.pdf\" uri=\"https://example.org/a\"/>"
                                "<Attachment id=\"6\" filename=\"anlage.pdf\" empty=\"1\"/>");
  auto doc = readZIP({{"anlage.pdf", "aussen"},
                      {"nur-oben.txt", "nur oben"},
                      {"2024/rechnung.xml", xml},
                      {"2024/anlage.pdf", "innen"},
                      {"2024/oben.txt", "oben"}});
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->FileName, "post.zip › 2024/rechnung.xml");
  const auto& a = doc->Attachments;
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].Data, "innen");
  EXPECT_EQ(a[1].Data, "oben");
  EXPECT_EQ(a[2].Data, "nur oben");
  // Data without a value means that no content is known, which differs from content that is empty.
  EXPECT_FALSE(a[3].Data.has_value());
  // anlage.pdf is in the archive, but an attachment with a URI is not filled from it.
  EXPECT_FALSE(a[4].Data.has_value());
  // Empty content counts as present, so the lookup does not replace it with the file of that name.
  EXPECT_EQ(a[5].Data, "");
  ASSERT_FALSE(doc->Findings.empty());
  const model::Finding& f = doc->Findings.back();
  EXPECT_EQ(f.Rule, "BLV-ATT");
  EXPECT_EQ(f.Severity, model::Severity::Note);
  EXPECT_EQ(f.Message, "Der Anhang „fehlt.pdf“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.");
  EXPECT_EQ(f.Path, "");
  EXPECT_EQ(f.Line, 0);
}

// Reading files

class ContainerFiles : public Containers {
 protected:
  void SetUp() override {
    // GoogleTest calls just this override, so the language has to be set through the base class.
    Containers::SetUp();
    // mkdtemp replaces the X characters in place and so needs a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/blv-containers-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of the statement, so the data is written before
    // the path is returned and File opens it. Binary mode keeps the container bytes unchanged.
    std::ofstream(p, std::ios::binary) << data;
    return p.string();
  }
  fs::path dir_;
};

// A CII invoice of the program's own reader.
std::string ciiInvoice(const std::string& number) {
  // A number and a type code are enough for the reader to return a document. The number is
  // inserted without escaping, so it must not contain XML markup.
  return "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
         "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\">"
         "<rsm:ExchangedDocument><ram:ID>" +
         number + "</ram:ID><ram:TypeCode>380</ram:TypeCode></rsm:ExchangedDocument></rsm:CrossIndustryInvoice>";
}

TEST_F(ContainerFiles, FileReadsPDFAndZIPWithTheProgramsReaders) {
  std::string pdf = fixture::PDF({{"Seite"}}, {{"1", "factur-x.xml", "", ciiInvoice("R-PDF")}});
  auto fromPDF = File(write("rechnung.pdf", pdf));
  ASSERT_TRUE(fromPDF.has_value()) << fromPDF.error().Message();
  EXPECT_EQ(fromPDF->Number, "R-PDF");
  EXPECT_EQ(fromPDF->Syntax, "CII");
  EXPECT_EQ(fromPDF->FileName, "rechnung.pdf");
  EXPECT_EQ(fromPDF->SourcePDF, pdf);

  // "2024/r.xml" sorts before "b.pdf", so R-ZIP is expected although the PDF holds a readable
  // invoice too.
  auto fromZIP = File(write("post.zip", fixture::ZIP({{"2024/r.xml", ciiInvoice("R-ZIP")}, {"b.pdf", pdf}})));
  ASSERT_TRUE(fromZIP.has_value()) << fromZIP.error().Message();
  EXPECT_EQ(fromZIP->Number, "R-ZIP");
  EXPECT_EQ(fromZIP->FileName, "post.zip › 2024/r.xml");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first match, or null if there is none. The pointer leads into the document and is
// valid only while that lives and its attachments stay unchanged.
const model::Attachment* attachmentNamed(const model::Document& d, std::string_view filename) {
  for (const auto& a : d.Attachments) {
    if (a.Filename == filename) return &a;
  }
  return nullptr;
}

// The openTRANS invoice of the test data names pruefbericht.txt and lieferschein-LS-5521.pdf.
TEST_F(ContainerFiles, NamedFilesAreLookedUpInTheArchiveThenBesideIt) {
  const fs::path dir = fs::path(BLV_TESTDATA_DIR) / "opentrans";
  std::string xml = slurp(dir / "rich_invoice.xml");
  // Each named file exists in one place only, and its text says where, so the content shows which
  // lookup found it.
  write("lieferschein-LS-5521.pdf", "beside the archive");
  auto doc = File(write("post.zip", fixture::ZIP({{"rechnung.xml", xml}, {"pruefbericht.txt", "in the archive"}})));
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  const model::Attachment* inside = attachmentNamed(*doc, "pruefbericht.txt");
  const model::Attachment* beside = attachmentNamed(*doc, "lieferschein-LS-5521.pdf");
  ASSERT_TRUE(inside && beside);
  EXPECT_EQ(inside->Data, "in the archive");
  EXPECT_EQ(beside->Data, "beside the archive");
}

TEST_F(ContainerFiles, NamedFilesOfAPDFsInvoiceAreLookedUpBesideThePDF) {
  const fs::path dir = fs::path(BLV_TESTDATA_DIR) / "opentrans";
  write("pruefbericht.txt", "beside the PDF");
  // The invoice is the only embedded file, so the XML ending is enough for it to be chosen.
  std::string pdf = fixture::PDF({{"Rechnung"}}, {{"1", "rechnung.xml", "", slurp(dir / "rich_invoice.xml")}});
  auto doc = File(write("rechnung.pdf", pdf));
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  const model::Attachment* report = attachmentNamed(*doc, "pruefbericht.txt");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->Data, "beside the PDF");
  // This file was not written to the folder, so the attachment stays in the list without content
  // and a note reports it.
  EXPECT_FALSE(attachmentNamed(*doc, "lieferschein-LS-5521.pdf")->Data.has_value());
  EXPECT_EQ(doc->Findings.back().Message,
            "Der Anhang „lieferschein-LS-5521.pdf“ wird im Beleg erwähnt, liegt aber nicht neben der Datei.");
}

}  // namespace
}  // namespace blv::parse
