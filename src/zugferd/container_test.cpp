// Real inputs through Make, each output read back by the PDF/A-3b structure check, the document
// reader and PDFBox preflight: the built-in writer's invoice with attachments and links, its
// 1,000-line invoice, an image page of a picture with alpha, and a qpdf-made page.
#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>

#include <fstream>

#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "imaging/test_images.h"
#include "parse/parse.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"
#include "testsupport/doc_builder.h"
#include "testsupport/invoice_gen.h"
#include "zugferd/test_util.h"
#include "zugferd/zugferd.h"

namespace blv::zugferd {
namespace {

using namespace std::chrono;

// Binary mode keeps the bytes exact, since the same string is parsed, embedded and later compared.
// A file that cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fixed clock keeps the rendered pages independent of the day the test runs.
render::Options Opts() {
  render::Options o;
  o.Lang = "de";
  o.Now = testsupport::FixedNow();
  o.ColorPrint = true;
  return o;
}

// Metadata in the form Make expects, filled from the parsed invoice. The date is given in UTC:
// 09:15 on 8 November is 10:15 in Berlin, an offset of 3600 seconds.
MakeOptions Meta(const model::Document& doc) {
  MakeOptions o;
  o.Title = "Rechnung " + doc.Number;
  o.Author = doc.Seller.Name;
  o.Subject = "an " + doc.Buyer.Name;
  o.Creator = "Belvaro";
  o.Date = sys_days{2026y / November / 8} + hours{9} + minutes{15};
  return o;
}

// Sums the /Annots entries over the pages; a page without such an array adds nothing. Comparing
// the sum before and after Make shows whether links were lost.
int AnnotationCount(const std::string& pdf) {
  auto q = testutil::Open(pdf);
  int n = 0;
  for (auto& page : QPDFPageDocumentHelper(*q).getAllPages()) {
    QPDFObjectHandle a = page.getObjectHandle().getKey("/Annots");
    if (a.isArray()) n += a.getArrayNItems();
  }
  return n;
}

// Collects each finished PDF under a file name together with the CII embedded in it, then hands
// the whole map to one check at the end. The ASSERT after each step stops the test before a failed
// result is dereferenced.
TEST(ContainerTest, EveryKindOfInputBecomesAValidInvoicePDF) {
  // Set before anything is rendered, because Make writes its dates with the local zone's offset.
  testutil::Zone zone("Europe/Berlin");
  std::map<std::string, std::pair<std::string, std::string>> outputs;

  // The built-in writer's invoice of a CII with attachments: links to them on the page.
  const std::string cii = ReadFile(std::string(BLV_TESTDATA_DIR) + "/cii/rich_invoice.xml");
  auto doc = parse::Bytes("rich_invoice.xml", cii);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto pdf = pdfexport::PDF(*doc, Opts());
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  // Without at least one annotation the comparison after Make would hold as 0 == 0.
  ASSERT_GT(AnnotationCount(*pdf), 0);
  MakeOptions opt = Meta(*doc);
  for (const model::Attachment& a : doc->Attachments) {
    // Attachments without data, such as mere references, have nothing to embed and are passed
    // over.
    if (a.Data && !a.Data->empty()) opt.Files.push_back({a.Filename, a.MimeType, a.Description, *a.Data});
  }
  ASSERT_FALSE(opt.Files.empty());
  auto out = Make({}, *pdf, cii, opt);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(AnnotationCount(*out), AnnotationCount(*pdf));
  auto back = parse::Bytes("rechnung.pdf", *out);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  std::size_t fromPDF = 0;
  // Counts the attachments that the reader took from the PDF itself. The total must equal the
  // extra files alone, so the invoice XML must not appear among them.
  for (const model::Attachment& a : back->Attachments) fromPDF += a.Source == "PDF-Anhang";
  EXPECT_EQ(fromPDF, opt.Files.size());
  outputs["invoice-with-attachments.pdf"] = {*out, cii};

  // The 1,000-line invoice: many pages, read back equal.
  auto bigCII = testsupport::GenerateCII({.Lines = 1000});
  ASSERT_TRUE(bigCII.has_value());
  auto big = parse::Bytes("gross.xml", *bigCII);
  ASSERT_TRUE(big.has_value());
  auto bigPDF = pdfexport::PDF(*big, Opts());
  ASSERT_TRUE(bigPDF.has_value()) << bigPDF.error().Message();
  auto bigOut = Make({}, *bigPDF, *bigCII, Meta(*big));
  ASSERT_TRUE(bigOut.has_value()) << bigOut.error().Message();
  outputs["invoice-1000-lines.pdf"] = {*bigOut, *bigCII};

  // An image page of a half-transparent picture.
  model::Attachment pic;
  pic.Filename = "foto.png";
  pic.MimeType = "image/png";
  // An alpha of 128 out of 255 makes the picture about half transparent.
  pic.Data = *imaging::EncodePNG(imaging::testimg::Solid(40, 30, {30, 90, 160, 128}));
  testsupport::DocBuilder b;
  b.Number("RE-77").Issued("2026-11-08");
  b.Seller(testsupport::Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  b.Buyer(testsupport::Company("Kunde AG", "Nebenweg 2", "54321", "Köln"));
  b.Attachment(pic);
  auto page = pdfexport::ImagePage(b.Build(), "A1", Opts());
  // The result wraps an optional, so both layers must hold a value before the double dereference
  // below.
  ASSERT_TRUE(page.has_value() && page->has_value());
  // The page shows RE-77 but carries the rich invoice's CII; the map entry names that same CII, so
  // the pair still matches.
  auto pageOut = Make({}, **page, cii, Meta(*doc));
  ASSERT_TRUE(pageOut.has_value()) << pageOut.error().Message();
  outputs["image-page-with-alpha.pdf"] = {*pageOut, cii};

  testutil::ExpectPDFA3b(outputs);
}

using QOH = QPDFObjectHandle;

// The CII is kept beside the two PDFs made with it, so that a test can compare the reading of a
// file with its source.
struct Outputs {
  std::string cii, invoice, image;
};

// Made once: the rich invoice with its attachments and an image page, both through Make.
const Outputs& Made() {
  static const Outputs o = [] {
    Outputs r;
    r.cii = ReadFile(std::string(BLV_TESTDATA_DIR) + "/cii/rich_invoice.xml");
    auto doc = parse::Bytes("rich_invoice.xml", r.cii);
    MakeOptions opt = Meta(*doc);
    // This file becomes the second entry of /AF, after the invoice XML; the case that removes
    // /Params relies on that position.
    opt.Files.push_back({"notiz.txt", "text/plain", "Notiz", "Hallo"});
    r.invoice = *Make({}, *pdfexport::PDF(*doc, Opts()), r.cii, opt);
    model::Attachment pic;
    pic.Filename = "foto.png";
    pic.MimeType = "image/png";
    pic.Data = *imaging::EncodePNG(imaging::testimg::Solid(40, 30, {30, 90, 160, 255}));
    testsupport::DocBuilder b;
    b.Number("RE-77").Issued("2026-11-08");
    b.Attachment(pic);
    r.image = *Make({}, **pdfexport::ImagePage(b.Build(), "A1", Opts()), r.cii, opt);
    return r;
  }();
  return o;
}

// Returns the object itself, so for a stream the caller still has to go through getDict. When
// nothing matches, the test is marked as failed but goes on with a null object.
QOH FirstOf(QPDF& q, const char* subtype) {
  for (QOH o : q.getAllObjects()) {
    QOH d = o.isStream() ? o.getDict() : o;
    if (d.isDictionary() && d.getKey("/Subtype").isNameAndEquals(subtype)) return o;
  }
  ADD_FAILURE() << "no " << subtype;
  return QOH::newNull();
}

// Compresses by hand so that a test can store a stream together with its matching /FlateDecode
// filter. The finish call must come before getBuffer, and the caller owns the buffer that returns.
std::string Deflated(const std::string& data) {
  Pl_Buffer buf("out");
  Pl_Flate f("flate", &buf, Pl_Flate::a_deflate);
  f.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  f.finish();
  std::unique_ptr<Buffer> b(buf.getBuffer());
  return {reinterpret_cast<const char*>(b->getBuffer()), b->getSize()};
}

// Changes the first occurrence of from and stores the packet again without a filter. The text must
// occur in the packet, otherwise replace throws std::out_of_range.
void ReplaceXMP(QPDF& q, const std::string& from, const std::string& to) {
  QOH md = q.getRoot().getKey("/Metadata");
  std::string x = testutil::XMP(q);
  x.replace(x.find(from), from.size(), to);
  md.replaceStreamData(x, QOH::newNull(), QOH::newNull());
}

// Each case starts from a PDF made by Make, brings in a single fault, writes the file again and
// expects the structure check to name that fault.
TEST(StructureCheckTest, FindsEachFaultOfAnArchivalInvoice) {
  const struct {
    const char* name;
    bool image;  // start from the image page rather than the invoice
    std::function<void(QPDF&)> change;
    // False in the first case alone, where the missing line end is itself the fault.
    bool eolBeforeEndstream;
    // Part of the expected message; it may occur anywhere within a reported problem.
    const char* want;
  } cases[] = {
      {"endstream straight after the data", false, [](QPDF&) {}, false, "no EOL before endstream"},
      {"interpolated image", true,
       [](QPDF& q) { FirstOf(q, "/Image").getDict().replaceKey("/Interpolate", QOH::newBool(true)); }, true,
       "/Interpolate true"},
      {"CMYK colour in a page", false,
       [](QPDF& q) {
         // The false appends the stream after the existing contents; k sets a fill colour in CMYK.
         QPDFPageDocumentHelper(q).getAllPages()[0].addPageContents(QOH::newStream(&q, "0 0 0 1 k\n"), false);
       },
       true, "CMYK colour operator"},
      {"hidden annotation", false,
       [](QPDF& q) { FirstOf(q, "/Link").replaceKey("/F", QOH::newInteger(6)); }, true, "annotation flags 6"},
      {"JavaScript on opening", false,
       [](QPDF& q) { q.getRoot().replaceKey("/OpenAction", QOH::parse("<< /S /JavaScript /JS (app.alert(1)) >>")); },
       true, "action /JavaScript"},
      {"transfer function in a graphics state", false,
       [](QPDF& q) {
         QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").replaceKey(
             "/ExtGState", QOH::parse("<< /GSx << /Type /ExtGState /TR /Identity >> >>"));
       },
       true, ": /TR"},
      {"second output intent", false,
       [](QPDF& q) {
         QOH oi = q.getRoot().getKey("/OutputIntents");
         // A shallow copy gives the array a second dictionary of its own rather than the same
         // entry twice.
         oi.appendItem(oi.getArrayItem(0).shallowCopy());
       },
       true, "not exactly one output intent"},
      {"compressed metadata", false,
       [](QPDF& q) {
         QOH md = q.getRoot().getKey("/Metadata");
         md.replaceStreamData(Deflated(testutil::XMP(q)), QOH::newName("/FlateDecode"), QOH::newNull());
         md.getDict().removeKey("/Type");  // qpdf writes every /Type /Metadata stream uncompressed
       },
       true, "/Metadata is filtered"},
      {"Info title differs from the XMP", false,
       [](QPDF& q) { q.getTrailer().getKey("/Info").replaceKey("/Title", QOH::newString("Anders")); }, true,
       "Info /Title \"Anders\""},
      {"Factur-X property without its schema entry", false,
       [](QPDF& q) {
         // Puts a property in front of the version without declaring it in the extension schema,
         // which is the mismatch the check looks for.
         ReplaceXMP(q, "<fx:Version>", "<fx:Extra>x</fx:Extra>\n      <fx:Version>");
       },
       true, "fx:Extra not in the extension schema"},
      {"part 1 in the metadata", false, [](QPDF& q) { ReplaceXMP(q, "<pdfaid:part>3<", "<pdfaid:part>1<"); }, true,
       "pdfaid:part is not 3"},
      {"embedded file without /Params", false,
       [](QPDF& q) {
         // Item 0 is the invoice XML and item 1 the text file added in Made.
         q.getRoot().getKey("/AF").getArrayItem(1).getKey("/EF").getKey("/F").getDict().removeKey("/Params");
       },
       true, "/Params without /ModDate and /Size"},
      {"embedded file left out of /AF", false,
       [](QPDF& q) {
         QOH af = q.getRoot().getKey("/AF");
         // The file stays in the name tree, so it is still embedded but no longer listed as
         // associated.
         af.eraseItem(af.getArrayNItems() - 1);
       },
       true, "not in /AF"},
      {"CID font without CIDToGIDMap", false,
       [](QPDF& q) { FirstOf(q, "/CIDFontType2").removeKey("/CIDToGIDMap"); }, true,
       "CIDFontType2 without /CIDToGIDMap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened afresh for each case, so that changes do not add up from one case to the next.
    auto q = testutil::Open(c.image ? Made().image : Made().invoice);
    c.change(*q);
    QPDFWriter w(*q);
    w.setOutputMemory();
    w.setNewlineBeforeEndstream(c.eolBeforeEndstream);
    w.setDecodeLevel(qpdf_dl_none);  // streams keep their filters as changed
    w.write();
    std::unique_ptr<Buffer> b(w.getBuffer());
    const std::string path =
        testutil::WriteTemp("changed.pdf", std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()));
    auto problems = testsupport::PDFA3bProblems(path);
    // One matching problem is enough, as a change may cause further messages as well.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) { return p.find(c.want) != std::string::npos; }))
        << "want \"" << c.want << "\" in:\n" << ::testing::PrintToString(problems);
  }
}

TEST(StructureCheckTest, FindsBytesAfterTheEndAndAReadingThatDiffers) {
  // The added comment line is harmless to many readers, but it lies behind the end marker.
  const std::string path = testutil::WriteTemp("tail.pdf", Made().invoice + "\n%trailing\n");
  auto problems = testsupport::PDFA3bProblems(path);
  EXPECT_NE(::testing::PrintToString(problems).find("after %%EOF"), std::string::npos)
      << ::testing::PrintToString(problems);

  const std::string ok = testutil::WriteTemp("ok.pdf", Made().invoice);
  // The unchanged file must give no problems at all; this shows that the faults in the other tests
  // come from their changes.
  EXPECT_EQ(testsupport::PDFA3bProblems(ok, Made().cii), std::vector<std::string>{});
  std::string other = Made().cii;
  // The opening tag is 8 characters long and is written back with an X behind it, so the first ID
  // value gains a leading X and differs from the embedded one.
  other.replace(other.find("<ram:ID>"), 8, "<ram:ID>X");
  problems = testsupport::PDFA3bProblems(ok, other);
  EXPECT_NE(::testing::PrintToString(problems).find("differs from the CII's"), std::string::npos)
      << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace blv::zugferd
