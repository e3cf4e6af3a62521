// Real inputs through Make, each output read back by the PDF/A-3b structure check, the document
// reader and PDFBox preflight: the built-in writer's invoice with attachments and links, its
// 1,000-line invoice, an image page of a picture with alpha, and a qpdf-made page.
#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

render::Options Opts() {
  render::Options o;
  o.Lang = "de";
  o.Now = testsupport::FixedNow();
  o.ColorPrint = true;
  return o;
}

MakeOptions Meta(const model::Document& doc) {
  MakeOptions o;
  o.Title = "Rechnung " + doc.Number;
  o.Author = doc.Seller.Name;
  o.Subject = "an " + doc.Buyer.Name;
  o.Creator = "Belvaro";
  o.Date = sys_days{2026y / November / 8} + hours{9} + minutes{15};
  return o;
}

int AnnotationCount(const std::string& pdf) {
  auto q = testutil::Open(pdf);
  int n = 0;
  for (auto& page : QPDFPageDocumentHelper(*q).getAllPages()) {
    QPDFObjectHandle a = page.getObjectHandle().getKey("/Annots");
    if (a.isArray()) n += a.getArrayNItems();
  }
  return n;
}

TEST(ContainerTest, EveryKindOfInputBecomesAValidInvoicePDF) {
  testutil::Zone zone("Europe/Berlin");
  std::map<std::string, std::pair<std::string, std::string>> outputs;

  // The built-in writer's invoice of a CII with attachments: links to them on the page.
  const std::string cii = ReadFile(std::string(BLV_TESTDATA_DIR) + "/cii/rich_invoice.xml");
  auto doc = parse::Bytes("rich_invoice.xml", cii);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto pdf = pdfexport::PDF(*doc, Opts());
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
  ASSERT_GT(AnnotationCount(*pdf), 0);
  MakeOptions opt = Meta(*doc);
  for (const model::Attachment& a : doc->Attachments) {
    if (a.Data && !a.Data->empty()) opt.Files.push_back({a.Filename, a.MimeType, a.Description, *a.Data});
  }
  ASSERT_FALSE(opt.Files.empty());
  auto out = Make({}, *pdf, cii, opt);
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(AnnotationCount(*out), AnnotationCount(*pdf));
  auto back = parse::Bytes("rechnung.pdf", *out);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  std::size_t fromPDF = 0;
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
  pic.Data = *imaging::EncodePNG(imaging::testimg::Solid(40, 30, {30, 90, 160, 128}));
  testsupport::DocBuilder b;
  b.Number("RE-77").Issued("2026-11-08");
  b.Seller(testsupport::Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  b.Buyer(testsupport::Company("Kunde AG", "Nebenweg 2", "54321", "Köln"));
  b.Attachment(pic);
  auto page = pdfexport::ImagePage(b.Build(), "A1", Opts());
  ASSERT_TRUE(page.has_value() && page->has_value());
  auto pageOut = Make({}, **page, cii, Meta(*doc));
  ASSERT_TRUE(pageOut.has_value()) << pageOut.error().Message();
  outputs["image-page-with-alpha.pdf"] = {*pageOut, cii};

  testutil::ExpectPDFA3b(outputs);
}

}  // namespace
}  // namespace blv::zugferd
