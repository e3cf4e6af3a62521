// The one-page PDF of an image attachment: when it is made, how the picture is sized and placed,
// its texts in the document language, and the file read back with poppler and qpdf.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cctype>
#include <sstream>

#include "imaging/imaging.h"
#include "imaging/test_images.h"
#include "pdfexport/blocks.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/test_util.h"
#include "testsupport/doc_builder.h"

namespace blv::pdfexport {
namespace {

using testutil::FixedNow;
using testutil::Ops;
using testutil::TextOp;
using testutil::Tool;
using testutil::WriteTemp;

// The type stays image/png even where a test passes JPEG, GIF or BMP bytes: imagePageLayout hands
// only the bytes to the decoder and does not look at the type.
model::Attachment Picture(std::string name, std::string data, std::string desc = "") {
  model::Attachment a;
  a.Filename = std::move(name);
  a.MimeType = "image/png";
  a.Description = std::move(desc);
  a.Data = std::move(data);
  return a;
}

// An invoice of two lines with the given attachments as A1, A2, …
model::Document WithAttachments(std::vector<model::Attachment> atts, std::string file = "/tmp/in/rechnung.xml") {
  testsupport::DocBuilder b;
  b.Number("RE-77").Issued("2026-11-08");
  b.Seller(testsupport::Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  b.Buyer(testsupport::Company("Kunde AG", "Nebenweg 2", "54321", "Köln"));
  b.Line(testsupport::Item("1", "Fliesen", "10", "MTK", "20.00", "19"));
  b.Line(testsupport::Item("2", "Verlegung", "8", "HUR", "45.00", "19"));
  for (auto& a : atts) b.Attachment(std::move(a));
  b.FileName(std::move(file));
  return b.Totalled().Build();
}

// Now is fixed because the layout passes it on into the PDF's info; with the running clock, two
// builds of one document could differ in more than their identifier.
render::Options Opts(std::string lang = "de") {
  render::Options o;
  o.Lang = std::move(lang);
  o.Now = FixedNow();
  o.ColorPrint = true;
  return o;
}

// Width and height of a registered picture as the PDF draws it.
std::pair<int, int> PictureSize(const pdfDoc& d, const std::string& name) {
  // The surface stays owned by d.pictures, and at throws for a name that was not registered. The
  // size is the one after reduction to the limit.
  cairo_surface_t* s = d.pictures.at(name).get();
  return {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
}

std::string PNG(int w, int h, uint8_t alpha = 255) {
  return *imaging::EncodePNG(imaging::testimg::Solid(w, h, {30, 90, 160, alpha}));
}

// The laid-out page, failing the test when there is none.
std::unique_ptr<pdfDoc> Layout(const model::Document& doc, std::string_view key, const render::Options& opt = Opts()) {
  // The result has two levels: an error, or a value that is a null page when there is no picture
  // to show. Both are reported with EXPECT and come back as null, so callers still need their
  // ASSERT_NE. The message is evaluated only on failure, so error() is not called on a success.
  auto d = imagePageLayout(doc, key, opt);
  EXPECT_TRUE(d.has_value()) << d.error().Message();
  EXPECT_TRUE(d && *d) << "no page";
  return d && *d ? std::move(*d) : nullptr;
}

// pdfimages -list rows after its two head lines, split at blanks.
std::vector<std::vector<std::string>> ImageList(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  // Of the columns, the tests use 2, the type (image or smask), and 3 and 4, the width and height
  // in pixels.
  std::istringstream in(Tool({"/usr/bin/pdfimages", "-list", path}));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(std::move(row));
  }
  return rows;
}

struct sizeCase {
  std::string name;
  int w, h;
  // Pixels that reach the page.
  int pw, ph;
};

class ImagePageSizes : public ::testing::TestWithParam<sizeCase> {};

TEST_P(ImagePageSizes, PictureIsReducedFittedAndCentred) {
  const sizeCase& c = GetParam();
  const model::Document doc = WithAttachments({Picture("bild.png", PNG(c.w, c.h))});
  auto d = Layout(doc, "A1");
  ASSERT_NE(d, nullptr);
  const auto& ops = d->rec.pages.at(0);
  const auto rule = Ops(ops, "line").at(0);
  // The rule lies 1.5 below the last text, so its Y gives back e, from which the picture is
  // placed, without repeating the heights of the texts here.
  const double e = rule.Y - 1.5;
  EXPECT_EQ(rule.X2, 190);
  EXPECT_EQ(rule.Width, 0.25);
  const auto image = Ops(ops, "image").at(0);
  EXPECT_EQ(image.Image, "img");
  EXPECT_EQ(PictureSize(*d, "img"), (std::pair<int, int>(c.pw, c.ph)));
  // One pixel a point at most, 165 mm wide at most, ending 15 mm above the page's edge at least.
  const double naturalW = 25.4 * c.pw / 72, naturalH = 25.4 * c.ph / 72;
  // For Photo the natural width is 25.4 × 2400 / 72 = 846.67, so 165 decides, and 165 / (4 / 3)
  // gives the height of 123.75. Small is drawn at its natural 70.56 × 35.28. Tall is stopped by
  // the room below e + 5 and ends at 297 - 15 = 282.
  const auto [bw, bh] = fitBox(static_cast<double>(c.pw) / c.ph, std::min(165.0, naturalW),
                               std::min(297 - (e + 5) - 15, naturalH));
  EXPECT_NEAR(image.W, bw, 1e-9);
  EXPECT_NEAR(image.H, bh, 1e-9);
  EXPECT_NEAR(image.X, 25 + (165 - bw) / 2, 1e-9);
  EXPECT_NEAR(image.Y, e + 5, 1e-9);
  EXPECT_LE(image.Y + image.H, 282 + 1e-9);
  EXPECT_LE(image.W, 165 + 1e-9);
  if (c.name == "Photo") {
    EXPECT_NEAR(image.W, 165, 1e-9);
    EXPECT_NEAR(image.H, 123.75, 1e-9);
  }
  if (c.name == "Small") {
    EXPECT_NEAR(image.W, 70.5556, 1e-4);
    EXPECT_NEAR(image.H, 35.2778, 1e-4);
  }
  if (c.name == "Tall") {
    EXPECT_NEAR(image.Y + image.H, 282, 1e-9) << "limited by the height";
  }
}

// The longer side becomes 2400 and the other its share: 1000 × 2400 / 8000 = 300 for Tall, 200 ×
// 2400 / 3000 = 160 for Wide. Small is under the limit and keeps its pixels.
INSTANTIATE_TEST_SUITE_P(Table, ImagePageSizes,
                         ::testing::Values(sizeCase{"Photo", 4000, 3000, 2400, 1800},
                                           sizeCase{"Small", 200, 100, 200, 100},
                                           sizeCase{"Tall", 1000, 8000, 300, 2400},
                                           sizeCase{"Wide", 3000, 200, 2400, 160}),
                         [](const auto& info) { return info.param.name; });

// The PDF with the hex digits of its file identifier (random per file) made zeros.
std::string WithoutID(std::string pdf) {
  // Goes through each /ID array up to its closing bracket; 5 is the length of the search text.
  // Digits are replaced one for one, so the file's length and all other bytes stay as they were.
  for (std::size_t at = pdf.find("/ID ["); at != std::string::npos; at = pdf.find("/ID [", at + 1)) {
    for (std::size_t i = at + 5; i < pdf.size() && pdf[i] != ']'; ++i) {
      if (std::isxdigit(static_cast<unsigned char>(pdf[i]))) pdf[i] = '0';
    }
  }
  return pdf;
}

// A picture cache only saves work: the PDF with its thumbnails and every image page are the same
// bytes with and without one, for pictures that neither, one or both sizes shrink, with and without
// transparency, and for two attachments holding the same picture.
TEST(ImagePage, PictureCacheKeepsTheBytesOfThePDFAndItsImagePages) {
  // With limits of 1200 and 2400, 300 × 200 passes both unscaled, 1800 × 900 is reduced to 1200 ×
  // 600 for the thumbnail only, and 3000 × 1500 is reduced for both, to 1200 × 600 and 2400 ×
  // 1200.
  const std::string small = *imaging::EncodePNG(imaging::testimg::Make(300, 200));
  const std::string middle = *imaging::EncodePNG(imaging::testimg::Make(1800, 900, true));
  const std::string large = imaging::testimg::JPEG(imaging::testimg::Make(3000, 1500), 85, false);
  const model::Document doc = WithAttachments({Picture("klein.png", small), Picture("mittel.png", middle),
                                               Picture("gross.jpg", large), Picture("nochmal.png", small)});
  const std::vector<std::string> keys = {"A1", "A2", "A3", "A4"};
  // The full PDF comes first, then the single pages, so with a cache the pages can reuse what the
  // thumbnails left there. A1 and A4 hold the same bytes and so share one entry.
  auto make = [&] {
    std::vector<std::string> out = {PDF(doc, Opts()).value()};
    for (const std::string& k : keys) out.push_back(ImagePage(doc, k, Opts()).value().value());
    return out;
  };
  const std::vector<std::string> plain = make();
  std::vector<std::string> cached;
  {
    // The cache works from its construction to the end of this block and for this thread only,
    // although nothing names the variable again; the second make has to run inside the block, the
    // first one before it.
    const PictureCache cache;
    cached = make();
  }
  ASSERT_EQ(cached.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // Without this marker WithoutID would change nothing, and the comparison below would rest on
    // the random digits.
    EXPECT_NE(plain[i].find("/ID ["), std::string::npos) << "file " << i;
    EXPECT_TRUE(WithoutID(cached[i]) == WithoutID(plain[i])) << "file " << i;
  }
}

// A picture handed over as pixels gives the PDF the same surface and bytes as its PNG did: opaque,
// with every alpha value, one pixel, and a picture of one grey. A print job still carries the PNG
// of each thumbnail.
TEST(RegisterPicture, DrawsThePixelsExactlyAsTheirPNG) {
  struct row {
    const char* name;
    imaging::Image img;
  };
  // Cairo's surfaces with alpha hold colour multiplied by alpha, so the rows with low alpha are
  // the touchy ones: 200 × 7 / 255 is about 5.5, where two ways of rounding would part, and at
  // alpha 0 nothing of the colour remains.
  const std::vector<row> rows = {{"opaque", imaging::testimg::Make(301, 97)},
                                 {"alpha", imaging::testimg::Make(256, 64, true)},
                                 {"one pixel", imaging::testimg::Solid(1, 1, {200, 10, 0, 7})},
                                 {"grey", imaging::testimg::Solid(40, 30, {128, 128, 128, 255})},
                                 {"clear", imaging::testimg::Solid(5, 9, {1, 2, 3, 0})}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string png = imaging::EncodePNG(r.img).value();
    auto viaPNG = testutil::Start(testutil::View());
    auto viaPixels = testutil::Start(testutil::View());
    for (pdfDoc* d : {viaPNG.get(), viaPixels.get()}) d->newPage();
    // Two ways in: registerImage gets the PNG bytes, registerPicture the pixels, here with an
    // empty PNG as registerAttachment passes it outside a print job.
    viaPNG->registerImage("bild", png);
    viaPixels->registerPicture("bild", r.img, "");
    ASSERT_FALSE(viaPNG->err.has_value());
    ASSERT_FALSE(viaPixels->err.has_value());

    cairo_surface_t* a = viaPNG->pictures.at("bild").get();
    cairo_surface_t* b = viaPixels->pictures.at("bild").get();
    // Format, size and stride have to agree first; otherwise the same byte offset would stand for
    // different pixels in the two buffers.
    ASSERT_EQ(cairo_image_surface_get_format(a), cairo_image_surface_get_format(b));
    ASSERT_EQ(cairo_image_surface_get_width(a), cairo_image_surface_get_width(b));
    ASSERT_EQ(cairo_image_surface_get_height(a), cairo_image_surface_get_height(b));
    const int stride = cairo_image_surface_get_stride(a);
    ASSERT_EQ(stride, cairo_image_surface_get_stride(b));
    const auto bytes = [&](cairo_surface_t* s) {
      return std::string_view(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                              static_cast<std::size_t>(stride) * static_cast<std::size_t>(r.img.H));
    };
    EXPECT_TRUE(bytes(a) == bytes(b));

    for (pdfDoc* d : {viaPNG.get(), viaPixels.get()}) d->image("bild", 30, 40, 100, 50);
    auto jobPNG = finishJob(*viaPNG);
    auto jobPixels = finishJob(*viaPixels);
    ASSERT_TRUE(jobPNG.has_value() && jobPixels.has_value());
    const std::string pdfPNG = writePDF(*jobPNG, *viaPNG).value();
    const std::string pdfPixels = writePDF(*jobPixels, *viaPixels).value();
    EXPECT_TRUE(WithoutID(pdfPNG) == WithoutID(pdfPixels));
  }
}

TEST(RegisterPicture, PrintJobCarriesThePNGOfEachThumbnail) {
  const std::string opaque = *imaging::EncodePNG(imaging::testimg::Make(300, 200));
  // 1500 × 100 is over the thumbnail's limit and becomes 1200 × 80, while 300 × 200 stays. The
  // names count up from att1 through imgSeq.
  const std::string large = *imaging::EncodePNG(imaging::testimg::Make(1500, 100, true));
  const model::Document doc = WithAttachments({Picture("a.png", opaque), Picture("b.png", large)});
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "with a picture cache" : "without");
    // The optional keeps the cache alive for one round of the loop, and it has to exist before
    // Pages runs. registerAttachment goes past the cache for a print job, because the cache keeps
    // surfaces and not the pixels that the PNG is made from.
    std::optional<PictureCache> cache;
    if (cached) cache.emplace();
    auto job = Pages(doc, Opts());
    ASSERT_TRUE(job.has_value()) << job.error().Message();
    ASSERT_EQ(job->Images.size(), 2u);
    // The job carries a PNG encoded from the fitted pixels, not the attachment's own bytes, even
    // when nothing was scaled.
    EXPECT_TRUE(job->Images.at("att1") == *imaging::EncodePNG(fitImage(opaque, 1200)->pixels));
    EXPECT_TRUE(job->Images.at("att2") == *imaging::EncodePNG(fitImage(large, 1200)->pixels));
    EXPECT_EQ(imaging::PNGSize(job->Images.at("att2")), (std::pair<uint32_t, uint32_t>(1200, 80)));
  }
}

TEST(ImagePage, NothingAndNoErrorWhenThereIsNoPicture) {
  model::Attachment link;
  link.Filename = "plan.png";
  link.URI = "https://example.org/plan.png";
  std::string zeroWide = imaging::testimg::GIF({{imaging::testimg::Make(1, 1)}});
  // Screen 0 × 0 and a frame of width 0.
  zeroWide[6] = zeroWide[7] = zeroWide[8] = zeroWide[9] = 0;
  // The frame's descriptor starts at 13, right behind the 6-byte header and the 7-byte screen
  // descriptor, as no global colour table comes between; its width is the two bytes from offset 5.
  zeroWide[13 + 5] = zeroWide[13 + 6] = 0;
  const model::Document doc =
      WithAttachments({Picture("a.png", PNG(10, 10)), link, Picture("b.bmp", imaging::testimg::BMP()),
                       Picture("c.png", "\x89PNG\r\n\x1a\n kaputt"), Picture("d.gif", zeroWide), Picture("e.png", "")});
  // The decoder does read this GIF, so the missing page for A5 comes from fitImage's check for a
  // width or height of 0 and not from a failed decode.
  ASSERT_TRUE(imaging::Decode(zeroWide).has_value());
  // A9 and the empty key match no attachment, A2 is a link without data, A3 a BMP, A4 a broken
  // PNG, A5 the GIF without width, and A6 has empty data. Each has to give a value that holds
  // nothing, not an error.
  for (std::string key : {"A9", "", "A2", "A3", "A4", "A5", "A6"}) {
    SCOPED_TRACE(key);
    auto page = ImagePage(doc, key, Opts());
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    EXPECT_FALSE(page->has_value());
  }
  auto page = ImagePage(doc, "A1", Opts());
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_TRUE(page->has_value());
}

TEST(ImagePage, TextsInTheDocumentLanguage) {
  struct row {
    std::string lang;
    std::string file;
    std::string head;
    std::string bottom;
  };
  // Both kinds of separator end the folder part of a path; with an empty file name the bottom line
  // keeps its trailing blank.
  const row rows[] = {
      {"de", "/tmp/in/rechnung.xml", "Anhang A1 · Aufmass.png · zu Pos. 2",
       "Anhang aus der elektronischen Originaldatei rechnung.xml"},
      {"de", "C:\\Eingang\\rechnung.xml", "Anhang A1 · Aufmass.png · zu Pos. 2",
       "Anhang aus der elektronischen Originaldatei rechnung.xml"},
      {"de", "", "Anhang A1 · Aufmass.png · zu Pos. 2", "Anhang aus der elektronischen Originaldatei "},
      {"en", "rechnung.xml", "Attachment A1 · Aufmass.png · for Line 2",
       "Attachment from the original electronic file rechnung.xml"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lang + " " + r.file);
    model::Attachment a = Picture("Aufmass.png", PNG(40, 30), "Aufmaß Erdgeschoss");
    a.LineIDs = {"2"};
    auto d = Layout(WithAttachments({a}, r.file), "A1", Opts(r.lang));
    ASSERT_NE(d, nullptr);
    const auto& ops = d->rec.pages.at(0);
    const auto head = TextOp(ops, r.head);
    EXPECT_EQ(head.Font, "b");
    EXPECT_EQ(head.Size, 11);
    EXPECT_EQ(head.X, 25);
    EXPECT_NEAR(head.Y, 12 + 0.8 * 11 * kPt, 1e-9);
    const auto desc = TextOp(ops, "Aufmaß Erdgeschoss");
    // One head line of lh(11, 1.3) and a gap of 0.5 lie above the description; 0.8 of its size
    // then leads to the baseline.
    EXPECT_NEAR(desc.Y, 12 + lh(11, 1.3) + 0.5 + 0.8 * 9 * kPt, 1e-9);
    EXPECT_EQ(desc.Color, d->ink().hex());
    const auto subject = TextOp(ops, d->v.Subject + " – Muster GmbH");
    EXPECT_EQ(subject.Color, d->muted().hex());
    const auto bottom = TextOp(ops, r.bottom);
    EXPECT_EQ(bottom.Size, 7);
    EXPECT_NEAR(bottom.Y, 288 + 0.8 * 7 * kPt, 1e-9);
    // Head, description, title and bottom line. The layout opens its page with rec.newPage, not
    // with pdfDoc::newPage.
    EXPECT_EQ(Ops(ops, "text").size(), 4u) << "no footer, no page label";
  }
}

TEST(ImagePage, NamesAndTheHeadingCarryNoBidirectionalControls) {
  // U+202E, U+2067 and U+2069 steer the direction of text and are invisible themselves. They are
  // put into three sources of the page's text: the attachment's name, the file name and the
  // seller's name.
  model::Document doc = WithAttachments({Picture("Auf\u202Emass.png", PNG(40, 30))}, "/tmp/in/rech\u2067nung\u2069.xml");
  doc.Seller.Name = "Muster\u202E GmbH";
  auto d = Layout(doc, "A1", Opts("de"));
  ASSERT_NE(d, nullptr);
  const auto& ops = d->rec.pages.at(0);
  EXPECT_EQ(TextOp(ops, "Anhang A1 · Aufmass.png").Font, "b");
  EXPECT_EQ(TextOp(ops, d->v.Subject + " – Muster GmbH").Color, d->muted().hex());
  EXPECT_EQ(TextOp(ops, "Anhang aus der elektronischen Originaldatei rechnung.xml").Size, 7);
}

TEST(ImagePage, RepeatedKeysTakeTheLastAttachment) {
  model::Document doc = WithAttachments({Picture("erst.png", PNG(10, 10)), Picture("dann.png", PNG(30, 10))});
  // Both attachments now have the key A1. imagePageLayout searches the view and the document from
  // the end, so picture and name both come from the second one: 30 wide, and dann.png in the head.
  doc.Attachments[1].Key = "A1";
  auto d = Layout(doc, "A1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(PictureSize(*d, "img"), (std::pair<int, int>(30, 10)));
  EXPECT_EQ(TextOp(d->rec.pages[0], "Anhang A1 · dann.png").Font, "b");
}

TEST(ImagePage, ReadBackIsACleanA4PageWithThePictureAndItsTransparency) {
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    const model::Document doc = WithAttachments({Picture("bild.png", PNG(900, 600, transparent ? 128 : 255))});
    auto page = ImagePage(doc, "A1", Opts("en"));
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    ASSERT_TRUE(page->has_value());
    const std::string path = WriteTemp("image-page.pdf", **page);
    EXPECT_NE(Tool({"/usr/bin/qpdf", "--check", path}).find("No syntax or stream encoding errors found"),
              std::string::npos);
    QPDF q;
    q.setSuppressWarnings(true);
    // QPDF reads from this buffer without copying it, so page has to outlive q; it is declared
    // earlier and therefore destroyed later.
    q.processMemoryFile("page.pdf", (*page)->data(), (*page)->size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    auto box = pages[0].getObjectHandle().getKey("/MediaBox");
    EXPECT_NEAR(box.getArrayItem(2).getNumericValue(), 210 * 72 / 25.4, 0.01);
    EXPECT_NEAR(box.getArrayItem(3).getNumericValue(), 297 * 72 / 25.4, 0.01);
    EXPECT_EQ(q.getRoot().getKey("/Lang").getUTF8Value(), "en-GB");
    // The creator alone: no title, author, subject or producer.
    auto info = q.getTrailer().getKey("/Info");
    EXPECT_EQ(info.getKey("/Creator").getUTF8Value(), "Belvaro");
    for (const char* key : {"/Title", "/Author", "/Subject", "/Producer"}) EXPECT_FALSE(info.hasKey(key)) << key;
    // Both faces of the page embedded as subsets.
    std::istringstream fonts(Tool({"/usr/bin/pdffonts", path}));
    std::string line;
    std::getline(fonts, line);
    std::getline(fonts, line);
    int faces = 0;
    for (; std::getline(fonts, line); ++faces) {
      EXPECT_NE(line.find("SourceSans3-"), std::string::npos) << line;
      // The three columns say embedded, subset and Unicode map; the last is what lets pdftotext
      // turn the glyphs back into the text checked below.
      EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;
    }
    EXPECT_EQ(faces, 2);
    const auto images = ImageList(path);
    // 900 × 600 is under the limit of 2400 and arrives unscaled. Alpha 128 adds a second row for
    // the soft mask, which an opaque picture must not have.
    ASSERT_EQ(images.size(), transparent ? 2u : 1u);
    EXPECT_EQ(images[0][2], "image");
    EXPECT_EQ(images[0][3], "900");
    EXPECT_EQ(images[0][4], "600");
    if (transparent) {
      EXPECT_EQ(images[1][2], "smask");
    }
    const std::string text = Tool({"/usr/bin/pdftotext", path, "-"});
    EXPECT_NE(text.find("Attachment A1 · bild.png"), std::string::npos) << text;
    EXPECT_NE(text.find("Attachment from the original electronic file rechnung.xml"), std::string::npos);
  }
}

}  // namespace
}  // namespace blv::pdfexport
