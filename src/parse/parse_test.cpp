/*
 * Checks how input becomes a document or a definite error, from root detection up to reading a
 * file from disk. The detection cases parse a bare root element and hand it to detectRoot. The
 * FromXML tests pass their own Readers to fromXMLWith, which shows the steps around a reader apart
 * from the program's readers; the calls of Bytes and File run with the program's readers. Expected
 * messages are German, so the tests set the shared UI language to "de" before they compare any.
 * The File tests work in a fresh temporary folder that is removed after each test.
 */
#include "parse/parse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "parse/internal.h"
#include "parse/mapper.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;
using internal::Syntax;

constexpr const char* kUBLInvoice = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";
constexpr const char* kCII = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";

// One root element and what detectRoot must make of it. An empty space leaves out the xmlns
// attribute altogether.
struct RootCase {
  const char* label;
  std::string space;
  const char* local;
  Syntax syntax;        // None: refused
  const char* message;  // the namespace finding, or the error; "" for neither
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a failing row;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const RootCase& c, std::ostream* os) { *os << c.label; }

// Findings and errors are built in the language that is current at the time of the call, so it has
// to be set before detectRoot runs.
class DetectRoot : public ::testing::TestWithParam<RootCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(DetectRoot, ChoosesTheReaderByNamespaceAndLocalName) {
  const auto& c = GetParam();
  std::string xml = std::string("<") + c.local + (c.space.empty() ? "" : " xmlns=\"" + c.space + "\"") + "/>";
  auto tree = xmlx::Parse(xml);
  ASSERT_TRUE(tree.has_value()) << tree.error().Message();
  auto d = internal::detectRoot(tree->Root);
  EXPECT_EQ(d.syntax, c.syntax);
  // A refused root carries an error that wraps the sentinel. The ASSERT comes first because the
  // next lines dereference the optional.
  if (c.syntax == Syntax::None) {
    ASSERT_TRUE(d.error.has_value());
    EXPECT_TRUE(d.error->Is(ErrUnsupported()));
    EXPECT_EQ(d.error->Message(), c.message);
  } else {
    EXPECT_FALSE(d.error.has_value());
    // Rows that match their namespace exactly leave the finding empty, which equals the "" of the
    // case.
    EXPECT_EQ(d.finding, c.message);
  }
}

// The first fitting row of the root table decides, so several cases check its order. A CreditNote
// in the invoice namespace fails the invoice row by its name and the credit note row by its
// namespace, and ends at the row that takes UBL names in any namespace. ORDER misses the row of
// readable openTRANS roots and meets the refusing row right behind it. A CrossIndustryInvoice
// without namespace passes the row for empty namespaces, which lists openTRANS names, and so gets
// the finding with empty quotes.
INSTANTIATE_TEST_SUITE_P(
    Rows, DetectRoot,
    ::testing::Values(
        RootCase{"UBL invoice", kUBLInvoice, "Invoice", Syntax::UBL, ""},
        RootCase{"UBL credit note", "urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2", "CreditNote",
                 Syntax::UBL, ""},
        RootCase{"UBL quotation", "urn:oasis:names:specification:ubl:schema:xsd:Quotation-2", "Quotation",
                 Syntax::UBL, ""},
        RootCase{"UBL despatch advice", "urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2",
                 "DespatchAdvice", Syntax::UBL, ""},
        RootCase{"CII", kCII, "CrossIndustryInvoice", Syntax::CII, ""},
        RootCase{"openTRANS 2.1 invoice", "http://www.opentrans.org/XMLSchema/2.1", "INVOICE", Syntax::OpenTRANS, ""},
        RootCase{"openTRANS of another version", "http://www.opentrans.org/XMLSchema/1.0", "DISPATCHNOTIFICATION",
                 Syntax::OpenTRANS, ""},
        RootCase{"openTRANS order", "http://www.opentrans.org/XMLSchema/2.1", "ORDER", Syntax::None,
                 "kein unterstützter elektronischer Beleg: openTRANS-Dokumenttyp ORDER wird noch nicht unterstützt"},
        RootCase{"openTRANS without namespace", "", "QUOTATION", Syntax::OpenTRANS,
                 "Die openTRANS-Datei hat keinen Namespace; sie wird trotzdem gelesen."},
        RootCase{"UBL root in the CII namespace", kCII, "Invoice", Syntax::UBL,
                 "Unbekannter Namespace „urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100“; die Datei "
                 "wird als UBL gelesen."},
        RootCase{"credit note in the invoice namespace", kUBLInvoice, "CreditNote", Syntax::UBL,
                 "Unbekannter Namespace „urn:oasis:names:specification:ubl:schema:xsd:Invoice-2“; die Datei wird "
                 "als UBL gelesen."},
        RootCase{"CII without namespace", "", "CrossIndustryInvoice", Syntax::CII,
                 "Unbekannter Namespace „“; die Datei wird als CII gelesen."},
        RootCase{"small letters without namespace", "", "invoice", Syntax::None,
                 "kein unterstützter elektronischer Beleg (Wurzelelement invoice)"},
        RootCase{"XHTML page", "http://www.w3.org/1999/xhtml", "html", Syntax::None,
                 "kein unterstützter elektronischer Beleg (Wurzelelement html)"}));

// A stand-in reader: the number, one amount through the mapper and the notes.
void fakeReader(xmlx::Node* root, model::Document& doc) {
  // The mapper works on doc itself, so the number finding for a comma amount lands in the same
  // list as the findings added before and after the reader.
  mapper m(doc);
  doc.Number = m.str(root, "ID");
  // The path holds local names without prefixes: in the test below LegalMonetaryTotal is in the
  // root's namespace and PayableAmount in that of cbc.
  doc.Totals.Payable = m.dec(root, "LegalMonetaryTotal/PayableAmount", "BT-115");
  for (xmlx::Node* n : xmlx::All(root, "Note")) addNote(doc, xmlx::Text(n));
}

// All three syntaxes share one reader, so the detected syntax changes the findings but not the
// values read.
const internal::Readers kFake{fakeReader, fakeReader, fakeReader};

// One test of this suite switches the language, so each test starts by setting German again.
class FromXML : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// Sends one damaged invoice through all steps of fromXMLOwned. The note's literal is split before
// its final "e" because a hex escape takes in every hex digit that follows, and "\xDFe" would be
// one escape that does not fit a char.
TEST_F(FromXML, RunsReaderNameCheckAndExtrasWithFindingsInOrder) {
  // No declaration, a Latin-1 "ä" (repaired with an encoding finding), the CII namespace on a UBL
  // root, a comma amount, an undeclared element, and an element nobody reads.
  std::string xml =
      "\xEF\xBB\xBF<Invoice xmlns=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"\n"
      " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">\n"
      "<cbc:ID>R-1</cbc:ID>\n"
      "<cbc:Note>#ADU#Gr\xFC\xDF" "e</cbc:Note>\n"
      "<LegalMonetaryTotal><cbc:PayableAmount>1,50</cbc:PayableAmount></LegalMonetaryTotal>\n"
      "<cbc:Frobnicate>x</cbc:Frobnicate>\n"
      "<cbc:AccountingCost>4711</cbc:AccountingCost>\n"
      "</Invoice>";
  // The backslashes count as separators on every platform, so baseName leaves re.xml.
  auto doc = internal::fromXMLWith(kFake, "C:\\Rechnungen\\2024\\re.xml", xml);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->FileName, "re.xml");
  // The source keeps the input byte for byte, with its byte order mark and Latin-1 bytes; the
  // encoding repair shows in the values read from the tree.
  EXPECT_EQ(doc->SourceXML, xml);
  EXPECT_EQ(doc->Number, "R-1");
  EXPECT_EQ(doc->Totals.Payable.String(), "1.50");
  ASSERT_EQ(doc->Notes.size(), 1u);
  // The leading #ADU# code is dropped from the note's text.
  EXPECT_EQ(doc->Notes[0], "Grüße");

  std::vector<std::string> rules;
  for (const auto& f : doc->Findings) rules.push_back(f.Rule);
  // The order follows the steps: findings of the tree parse are moved into the document first, the
  // namespace warning is added before the reader runs, the reader then meets the amount 1,50, and
  // the name check comes last.
  EXPECT_EQ(rules, (std::vector<std::string>{"BLV-ENC", "BLV-NS", "BLV-NUM", "BLV-SCHEMA"}));
  EXPECT_EQ(doc->Findings[1].Path, "");
  EXPECT_EQ(doc->Findings[1].Line, 0);
  EXPECT_EQ(doc->Findings[1].Severity, model::Severity::Warning);
  // Only Frobnicate is undeclared: the root's own namespace is no key of the name check.
  EXPECT_EQ(doc->Findings[3].Path, "/Invoice/Frobnicate");
  EXPECT_EQ(doc->Findings[3].Line, 6);

  // The ID, the note and the amount were taken by the reader and are no extras. Frobnicate is both
  // a finding and an extra. Paths of extras start below the root, while the finding's path above
  // begins with /Invoice.
  ASSERT_EQ(doc->Extras.size(), 2u);
  EXPECT_EQ(doc->Extras[0].Path, "Frobnicate");
  EXPECT_EQ(doc->Extras[1].Path, "AccountingCost");
  EXPECT_EQ(doc->Extras[1].Value, "4711");
  EXPECT_EQ(doc->Extras[1].Line, 7);
}

// The cut is made after the last slash or backslash, whichever comes later. "ordner/" ends with
// its separator, so nothing is left and the name is empty.
TEST_F(FromXML, FileNameIsTheLastElementOfAnyPath) {
  for (auto [name, want] : {std::pair{"/srv/eingang/re.xml", "re.xml"}, std::pair{"re.xml", "re.xml"},
                            std::pair{"C:\\a/b\\re.xml", "re.xml"}, std::pair{"ordner/", ""}}) {
    EXPECT_EQ(internal::baseName(name), want) << name;
  }
}

TEST_F(FromXML, ASyntaxWithoutReaderIsUnsupported) {
  // Holds no reader for any syntax, so detection succeeds for both roots below and the refusal
  // comes from the missing reader.
  internal::Readers none;
  auto ubl = internal::fromXMLWith(none, "a.xml", std::string("<Invoice xmlns=\"") + kUBLInvoice + "\"/>");
  ASSERT_FALSE(ubl.has_value());
  EXPECT_TRUE(ubl.error().Is(ErrUnsupported()));
  EXPECT_EQ(ubl.error().Message(), "kein unterstützter elektronischer Beleg (Wurzelelement Invoice)");

  // This root would get the warning about a missing namespace, but the missing reader ends the
  // call before that finding is added. The openTRANS wording is chosen by the detected syntax.
  auto ot = internal::fromXMLWith(none, "a.xml", "<INVOICE/>");
  ASSERT_FALSE(ot.has_value());
  EXPECT_TRUE(ot.error().Is(ErrUnsupported()));
  EXPECT_EQ(ot.error().Message(),
            "kein unterstützter elektronischer Beleg: openTRANS-Dokumenttyp INVOICE wird noch nicht unterstützt");
}

// A declaration and a comment make no element, so the parse fails before detectRoot is reached.
// Its error is passed on as it is and does not wrap the sentinel.
TEST_F(FromXML, TreeErrorsPassUnchangedAndAreNotUnsupported) {
  auto empty = internal::fromXMLWith(kFake, "a.xml", "<?xml version=\"1.0\"?><!-- nichts -->");
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().Is(ErrUnsupported()));
  EXPECT_EQ(empty.error().Message(), "die Datei enthält kein XML-Element");
}

// ErrUnsupported is one static object whose text is looked up at each call of Message, so its
// wording changes with the language while its identity for Is stays.
TEST_F(FromXML, UnsupportedMessageFollowsTheUILanguage) {
  auto r = internal::fromXMLWith(kFake, "a.xml", "<html/>");
  ASSERT_FALSE(r.has_value());
  // Nothing between here and the switch back can leave the test early, so German is always
  // restored.
  i18n::SetUI("en");
  std::string en = ErrUnsupported().Message();
  i18n::SetUI("de");
  EXPECT_NE(en, "kein unterstützter elektronischer Beleg");
  EXPECT_FALSE(en.empty());
  EXPECT_EQ(ErrUnsupported().Message(), "kein unterstützter elektronischer Beleg");
  // Wrapped further, the error stays recognisable.
  Error outer("eingebettete Datei x.xml: " + r.error().Message(), r.error());
  EXPECT_TRUE(outer.Is(ErrUnsupported()));
}

// One input for Bytes that must fail, with the error that shows which container was chosen.
struct ContainerCase {
  const char* label;
  const char* name;
  std::string data;
  bool unsupported;  // refused as holding no supported document
  // With nullptr the message is not compared, just whether the error wraps the sentinel.
  const char* message;
  bool prefix = false;  // message is only the beginning of the error's message
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.label; }

class BytesContainer : public ::testing::TestWithParam<ContainerCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// The name plays no part; only the first four bytes choose the container.
TEST_P(BytesContainer, ChoosesTheContainerByTheFirstBytes) {
  const auto& c = GetParam();
  // No case yields a document; the error tells the branches apart. "<html/>" named rechnung.pdf
  // gives the message about its root element, so it went to the XML reader, while "%PDF-1.7" named
  // a.xml gives the PDF reader's message.
  auto r = Bytes(c.name, c.data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Is(ErrUnsupported()), c.unsupported);
  if (c.message && c.prefix) {
    EXPECT_TRUE(r.error().Message().starts_with(c.message)) << r.error().Message();
  } else if (c.message) {
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// Signatures are compared from four bytes upwards, so "%PD" and "PK\x03" fall through to XML and
// fail there as broken markup. The PDF and ZIP rows hold a signature without a usable container
// behind it; such an error does not wrap ErrUnsupported.
INSTANTIATE_TEST_SUITE_P(
    Cases, BytesContainer,
    ::testing::Values(
        ContainerCase{"XML named .pdf", "rechnung.pdf", "<html/>", true,
                      "kein unterstützter elektronischer Beleg (Wurzelelement html)"},
        ContainerCase{"XML named .zip", "rechnung.zip", "<html/>", true,
                      "kein unterstützter elektronischer Beleg (Wurzelelement html)"},
        ContainerCase{"three bytes of a PDF signature go to XML", "a.pdf", "%PD", false, nullptr},
        ContainerCase{"three bytes of a ZIP signature go to XML", "a.zip", std::string("PK\x03", 3), false, nullptr},
        ContainerCase{"empty data goes to XML", "a.xml", "", false, "die Datei enthält kein XML-Element"},
        ContainerCase{"PDF", "a.xml", "%PDF-1.7\n", false, "PDF kann nicht gelesen werden: ", true},
        ContainerCase{"ZIP", "a.xml", std::string("PK\x03\x04rest", 8), false, "ZIP-Archiv kann nicht gelesen werden: ",
                      true}));

// Gives each test its own folder, so names such as verweis.xml cannot clash between tests or with
// runs at the same time.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetUI("de");
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/blv-parse-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Links are removed themselves and not followed. The file without access rights can go too,
  // since deleting needs rights on the folder and not on the file.
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the data is in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // Extends an empty file to the given size. The added bytes read as zeros, and file systems with
  // sparse files store next to nothing for them.
  fs::path sized(const std::string& name, uintmax_t size) {
    fs::path p = write(name, "");
    fs::resize_file(p, size);
    return p;
  }

  fs::path dir_;
};

TEST_F(FileTest, MissingFileGivesTheSystemError) {
  auto r = File((dir_ / "fehlt.xml").string());
  ASSERT_FALSE(r.has_value());
  // The error holds a system error code, which compares equal to the portable std::errc condition.
  EXPECT_EQ(r.error().Code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(r.error().Is(ErrUnsupported()));
}

TEST_F(FileTest, DeniedAccessGivesTheSystemError) {
  if (::geteuid() == 0) GTEST_SKIP() << "access rights do not apply to root";
  fs::path p = write("gesperrt.xml", "<html/>");
  fs::permissions(p, fs::perms::none);
  auto r = File(p.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Code(), std::errc::permission_denied);
}

// Opening a folder for reading succeeds; the check for a regular file on the open descriptor
// refuses it. The message names the last path element alone.
TEST_F(FileTest, AFolderIsNoFile) {
  fs::create_directory(dir_ / "Belege");
  auto r = File((dir_ / "Belege").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Belege ist keine Datei");
}

// With O_NOFOLLOW the open itself fails with ELOOP on a link, before its target matters, so links
// to a file, to nothing and to a folder give the same message. Without the flag the link to the
// folder opens and is refused as no regular file. The FIFO has no writer: O_NONBLOCK lets its open
// return at once, and the same check then refuses it.
TEST_F(FileTest, NoFollowRefusesEveryLinkAsNoFileAndAFifoNeverBlocks) {
  const fs::path target = write("ziel.xml", "<html/>");
  fs::create_directory(dir_ / "Ordner");
  fs::create_symlink(target, dir_ / "verweis.xml");
  // fehlt.xml is not created, so this link points to nothing.
  fs::create_symlink(dir_ / "fehlt.xml", dir_ / "haengt.xml");
  fs::create_symlink(dir_ / "Ordner", dir_ / "ordner.xml");
  ASSERT_EQ(::mkfifo((dir_ / "rohr.xml").c_str(), 0600), 0);
  struct Case {
    const char* name;
    int flags;
    const char* want;  // the message; "" for the target's own (unsupported) content
  };
  const Case cases[] = {
      {"verweis.xml", 0, ""},
      {"verweis.xml", O_NOFOLLOW, "verweis.xml ist keine Datei"},
      {"haengt.xml", O_NOFOLLOW, "haengt.xml ist keine Datei"},
      {"ordner.xml", O_NOFOLLOW, "ordner.xml ist keine Datei"},
      {"ordner.xml", 0, "ordner.xml ist keine Datei"},
      {"rohr.xml", 0, "rohr.xml ist keine Datei"},
      {"rohr.xml", O_NOFOLLOW, "rohr.xml ist keine Datei"},
      {"ziel.xml", O_NOFOLLOW, ""},
  };
  for (const Case& c : cases) {
    // Names the case in each failure, as all of them share the lines below.
    SCOPED_TRACE(std::string(c.name) + (c.flags != 0 ? " O_NOFOLLOW" : ""));
    auto r = File((dir_ / c.name).string(), c.flags);
    ASSERT_FALSE(r.has_value());
    // An error about the content proves that the file was opened and read: "<html/>" gets as far
    // as root detection.
    if (*c.want == '\0') {
      EXPECT_TRUE(r.error().Is(ErrUnsupported())) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
}

TEST_F(FileTest, SizeLimitIsTwoHundredMiB) {
  // One byte over 200 * 1,048,576 = 209,715,200, refused by its examined size before anything is
  // read. The message divides by whole MiB and rounds down, so it shows 200 MB on both sides.
  auto over = File(sized("gross.xml", 209'715'201).string());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "gross.xml ist mit 200 MB zu groß (höchstens 200 MB)");

  // At the limit the file is read; here the tree reader then refuses it.
  auto at = File(sized("grenze.xml", 209'715'200).string());
  ASSERT_FALSE(at.has_value());
  // The message of the XML tree's own, lower limit shows that File let the size pass: its check
  // refuses what is greater than the limit, not what equals it.
  EXPECT_EQ(at.error().Message(), "Datei ist größer als 64 MB");
}

TEST_F(FileTest, ReadsThroughBytesWithTheFileNameAlone) {
  // The path ends in .pdf, but File passes on the bytes and the container is again chosen by them.
  auto r = File(write("seite.pdf", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrUnsupported()));
  EXPECT_EQ(r.error().Message(), "kein unterstützter elektronischer Beleg (Wurzelelement html)");
}

// Attribute values that the readers take as texts (an attachment's file name, a unit) are cut
// like element texts, each with its own warning.
TEST(LongAttributes, AreCutWhenTheReaderTakesThem) {
  // There is no fixture here, and the German warning text is searched for further down.
  i18n::SetUI("de");
  struct Case {
    const char* file;    // below the test documents
    const char* unit;    // the first line's quantity element with its unit code
    const char* binary;  // the element that carries the attachment's file name
  };
  // Both values are well over the limit of 10,000 characters.
  const std::string name = std::string(30'000, 'n') + ".csv";
  const std::string unit = std::string(20'000, 'U');
  const std::vector<Case> cases = {
      {"cii/rich_invoice.xml", "<ram:BilledQuantity unitCode=\"H87\"", "AttachmentBinaryObject"},
      {"ubl/rich_invoice.xml", "<cbc:InvoicedQuantity unitCode=\"HUR\"", "EmbeddedDocumentBinaryObject"},
  };
  for (const Case& c : cases) {
    std::ifstream in(fs::path(BLV_TESTDATA_DIR) / c.file, std::ios::binary);
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stunden = "filename=\"stunden.csv\"";
    // The searches are asserted first because replace throws when it is given npos as its
    // position.
    ASSERT_NE(xml.find(stunden), std::string::npos) << c.file;
    ASSERT_NE(xml.find(c.unit), std::string::npos) << c.file;
    xml.replace(xml.find(stunden), stunden.size(), "filename=\"" + name + "\"");
    const std::string_view head(c.unit);
    // Keeps the text up to and including the first quote, such as <ram:BilledQuantity unitCode=",
    // then adds the long unit and a closing quote. The first match alone is replaced, which is why
    // the first line's unit is checked below.
    xml.replace(xml.find(c.unit), head.size(), std::string(head.substr(0, head.find('"') + 1)) + unit + "\"");

    auto doc = Bytes("lang.xml", xml);
    ASSERT_TRUE(doc.has_value()) << c.file << ": " << doc.error().Message();
    ASSERT_FALSE(doc->Attachments.empty()) << c.file;
    // The cut text is 10,000 characters long with its ellipsis: 9,999 letters and one "…", which
    // takes three bytes in UTF-8. The .csv ending is lost.
    EXPECT_EQ(doc->Attachments[0].Filename, std::string(9'999, 'n') + "…") << c.file;
    ASSERT_FALSE(doc->Lines.empty()) << c.file;
    EXPECT_EQ(doc->Lines[0].Unit, std::string(9'999, 'U') + "…") << c.file;
    std::vector<std::string> cut;
    for (const model::Finding& f : doc->Findings) {
      if (f.Rule != "BLV-CUT") continue;
      EXPECT_EQ(f.Severity, model::Severity::Warning);
      // Keeps what stands before the fixed wording, the path of the cut attribute. Were the
      // wording different, the whole message would stay and the checks on its ending would fail.
      cut.push_back(f.Message.substr(0, f.Message.find(" war länger als 10000 Zeichen und wurde gekürzt.")));
    }
    // One warning for each changed attribute, and none for other texts of the document.
    ASSERT_EQ(cut.size(), 2u) << c.file;
    // Either order is accepted, since the two readers need not take the unit and the file name in
    // the same order.
    EXPECT_TRUE(cut[0].ends_with("/@unitCode") || cut[1].ends_with("/@unitCode")) << cut[0] << " | " << cut[1];
    EXPECT_TRUE(cut[0].ends_with(std::string(c.binary) + "/@filename") ||
                cut[1].ends_with(std::string(c.binary) + "/@filename"))
        << cut[0] << " | " << cut[1];
  }
}

}  // namespace
}  // namespace blv::parse
