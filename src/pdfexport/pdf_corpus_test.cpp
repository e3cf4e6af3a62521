// Every document of the shared corpus that the readers accept gives a clean PDF with embedded
// fonts, whose printed text shows the document's number and IBAN to the PDF-copy check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "i18n/i18n.h"
#include "base/text.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/test_util.h"
#include "testsupport/corpus.h"

namespace blv::pdfexport {
namespace {

namespace fs = std::filesystem;

// The XML and PDF documents of the corpus, sorted.
std::vector<fs::path> documents() {
  // The sorted order keeps runs comparable: the same corpus is worked through in the same sequence
  // each time.
  return testsupport::CorpusFiles(testsupport::CorpusRoot(), true, testsupport::NameEndsWith({".xml", ".pdf"}));
}

TEST(Corpus, EveryReadableDocumentGivesACleanPDFShowingItsNumberAndIBAN) {
  if (!fs::is_directory(testsupport::CorpusRoot())) {
    GTEST_SKIP() << "corpus folder " << testsupport::CorpusRoot() << " is missing (set BLV_CORPUS)";
  }
  // The labels compared further down, such as "Rechnungsnummer", are the German ones.
  i18n::SetUI("de");
  render::Options opt;
  opt.Lang = "de";
  opt.Now = testutil::FixedNow();
  opt.Carry = true;
  opt.GiroCode = true;
  int readable = 0;
  for (const fs::path& path : documents()) {
    auto doc = parse::File(path.string());
    // A document the readers reject is passed over, not failed; the count after the loop keeps the
    // test from passing when hardly any document was read.
    if (!doc) continue;
    ++readable;
    const std::string name = fs::relative(path, testsupport::CorpusRoot()).string();
    SCOPED_TRACE(name);
    auto pdf = PDF(*doc, opt);
    ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();
    const std::string file = testutil::WriteTemp("corpus.pdf", *pdf);
    EXPECT_NE(testutil::Tool({"/usr/bin/qpdf", "--check", file}).find("No syntax or stream encoding errors found"),
              std::string::npos);
    std::istringstream fonts(testutil::Tool({"/usr/bin/pdffonts", file}));
    std::string line;
    // pdffonts prints two heading lines before the first font.
    std::getline(fonts, line);
    std::getline(fonts, line);
    while (std::getline(fonts, line)) {
      EXPECT_NE(line.find("SourceSans3-"), std::string::npos) << line;
      // The three columns say embedded, subset and with a Unicode map; without the map the text
      // could not be read back reliably.
      EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;
    }

    // The check gets the parsed document with the new PDF as its source. An earlier result is
    // cleared first, so what is examined below comes from this run.
    model::Document copy = *doc;
    copy.SourcePDF = *pdf;
    copy.PDFCheck.reset();
    pdfcheck::Run(copy);
    ASSERT_TRUE(copy.PDFCheck.has_value());
    EXPECT_TRUE(copy.PDFCheck->Checked) << copy.PDFCheck->Note;
    for (const auto& item : copy.PDFCheck->Items) {
      if (item.Label == "Rechnungsnummer" || item.Label == "IBAN") {
        EXPECT_TRUE(item.Found) << item.Label << " " << item.Value;
      }
    }
    const auto has = [&](std::string_view label) {
      return std::ranges::any_of(copy.PDFCheck->Items, [&](const auto& i) { return i.Label == label; });
    };
    // An item must be listed exactly when the document has the value; a number of blanks alone
    // counts as none.
    EXPECT_EQ(has("Rechnungsnummer"), !std::string(TrimSpace(doc->Number)).empty());
    EXPECT_EQ(has("IBAN"), !doc->Payment.IBAN.empty());
  }
  EXPECT_GT(readable, 200);
}

}  // namespace
}  // namespace blv::pdfexport
