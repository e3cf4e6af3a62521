// Real documents: every one the readers accept gives a built-in PDF whose copy check finds all it
// looks for, and the scanned measurement sheet of the Elektron invoice appears as thumbnail and as
// its own page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "pdfexport/image_page.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/test_util.h"
#include "testsupport/corpus.h"

namespace blv::pdfexport {
namespace {

namespace fs = std::filesystem;

// The fixed time keeps the output independent of the day of the run.
render::Options Opts() {
  render::Options opt;
  opt.Lang = "de";
  opt.Now = testutil::FixedNow();
  opt.GiroCode = true;
  opt.ColorPrint = true;
  return opt;
}

// "width x height" of each image that pdfimages lists, in page order.
std::vector<std::string> ImageSizes(const std::string& pdf, std::string_view name) {
  // Needs pdfimages at this fixed path; the PDF goes through a temporary file because the tool is
  // given a path.
  std::istringstream in(testutil::Tool({"/usr/bin/pdfimages", "-list", testutil::WriteTemp(name, pdf)}));
  std::vector<std::string> out;
  std::string line;
  // The first two lines are the column names and a rule of dashes, not images.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string page, num, type, w, h;
    words >> page >> num >> type >> w >> h;
    // Soft masks are listed as rows of their own with type "smask"; counting them would list a
    // picture with transparency twice.
    if (type == "image") out.push_back(w + "x" + h);
  }
  return out;
}

TEST(Corpus, CopyCheckOfTheBuiltInPDFFindsEverythingAndReportsNothing) {
  if (!fs::is_directory(testsupport::CorpusRoot())) {
    GTEST_SKIP() << "corpus folder " << testsupport::CorpusRoot() << " is missing (set BLV_CORPUS)";
  }
  // The label "Zahlbetrag" compared below exists only in German.
  i18n::SetUI("de");
  int readable = 0, amounts = 0;
  for (const fs::path& path :
       testsupport::CorpusFiles(testsupport::CorpusRoot(), true, testsupport::NameEndsWith({".xml", ".pdf"}))) {
    auto doc = parse::File(path.string());
    // Files the reader rejects are passed over here; the minimum counts at the end keep the test
    // from succeeding when hardly any are read.
    if (!doc) continue;
    ++readable;
    SCOPED_TRACE(fs::relative(path, testsupport::CorpusRoot()).string());
    auto pdf = PDF(*doc, Opts());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    // The copy gets the generated PDF in place of its source. Its old check result must go,
    // because Run does not repeat a check that is already present, and old findings would mix with
    // the new ones.
    model::Document copy = *doc;
    copy.SourcePDF = *pdf;
    copy.PDFCheck.reset();
    copy.Findings.clear();
    pdfcheck::Run(copy);
    ASSERT_TRUE(copy.PDFCheck.has_value());
    EXPECT_TRUE(copy.PDFCheck->Checked) << copy.PDFCheck->Note;
    for (const auto& item : copy.PDFCheck->Items) EXPECT_TRUE(item.Found) << item.Label << " " << item.Value;
    for (const auto& f : copy.Findings) EXPECT_FALSE(f.Rule.starts_with("BLV-PDF")) << f.Rule << ": " << f.Message;
    const bool amount = std::ranges::any_of(copy.PDFCheck->Items, [](const auto& i) { return i.Label == "Zahlbetrag"; });
    // The amount must be looked up exactly when the document kind has prices and one of the two
    // totals is set, so a missing item fails as well as a surplus one.
    const bool priced = model::HasPrices(doc->Kind) && (doc->Totals.Payable.IsSet() || doc->Totals.TaxInclusive.IsSet());
    EXPECT_EQ(amount, priced);
    amounts += amount;
  }
  EXPECT_GT(readable, 200);
  EXPECT_GT(amounts, 150);
}

TEST(Corpus, ElektronMeasurementSheetAsThumbnailAndAsItsOwnPage) {
  const fs::path dir = testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  for (const char* file : {"CII/XRECHNUNG_Elektron.cii.xml", "UBL/XRECHNUNG_Elektron.ubl.xml", "FX/XRECHNUNG_Elektron.pdf"}) {
    SCOPED_TRACE(file);
    auto doc = parse::File((dir / file).string());
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    const auto sheet = std::ranges::find_if(doc->Attachments, [](const auto& a) { return a.Filename == "Aufmass.png"; });
    // Stops here when the attachment is absent, since sheet is dereferenced from the next check
    // on.
    ASSERT_NE(sheet, doc->Attachments.end());
    // A palette picture of 1387 × 989, Adam7-interlaced (IHDR: colour type 3, interlace 1).
    ASSERT_TRUE(sheet->Data.has_value());
    EXPECT_EQ(sheet->Data->size(), 123625u);
    EXPECT_EQ(imaging::PNGSize(*sheet->Data), (std::pair<uint32_t, uint32_t>{1387, 989}));
    // Offsets into the PNG: 8 bytes of signature, 8 of chunk length and type, then the IHDR data
    // from 16. Width and height take 16 to 23, so the colour type is at 25 and the interlace
    // method at 28.
    EXPECT_EQ((*sheet->Data)[25], 3);
    EXPECT_EQ((*sheet->Data)[28], 1);

    auto pdf = PDF(*doc, Opts());
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const auto inPDF = ImageSizes(*pdf, "elektron.pdf");
    // The longer side shrinks to 1200 and the other follows: 989 × 1200 / 1387 = 855.66, cut to
    // 855. Searched for in the list because the PDF may hold other pictures, such as the giro
    // code.
    EXPECT_NE(std::ranges::find(inPDF, "1200x855"), inPDF.end()) << "thumbnail";

    auto page = ImagePage(*doc, sheet->Key, Opts());
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    // Two levels: the outer value is missing on an error, the inner one when there is no image
    // page for the key.
    ASSERT_TRUE(page->has_value());
    // The page keeps the full resolution, unlike the thumbnail, and holds no second picture.
    EXPECT_EQ(ImageSizes(**page, "aufmass.pdf"), std::vector<std::string>{"1387x989"});
  }
}

}  // namespace
}  // namespace blv::pdfexport
