// The ZUGFeRD/Factur-X PDFs of the shared corpus: each reads like its CII twin, and its printed
// copy matches its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "check/check.h"
#include "fixture/fixture.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "testsupport/corpus.h"

namespace blv::pdfcheck {
namespace {

namespace fs = std::filesystem;

fs::path corpusDir() { return testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung"; }

// Sorted because directory_iterator gives no fixed order. It throws for a missing folder, so the
// tests rely on the skip in FXCorpus.
std::vector<fs::path> pdfs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(corpusDir() / "FX")) {
    if (e.path().extension() == ".pdf") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Binary mode keeps the bytes unchanged, which the comparison with SourcePDF needs. A file that
// can't be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path twinOf(const fs::path& pdf) { return corpusDir() / "CII" / (pdf.stem().string() + ".cii.xml"); }

// One string for nine amounts, so a single comparison covers them and a failure shows both rows.
// The bar after each keeps "1|23|" apart from "12|3|".
std::string totals(const model::Totals& t) {
  std::string s;
  for (const model::Dec* d : {&t.LineTotal, &t.AllowanceTotal, &t.ChargeTotal, &t.TaxExclusive, &t.TaxTotal,
                              &t.TaxInclusive, &t.Prepaid, &t.Rounding, &t.Payable}) {
    s += d->String() + "|";
  }
  return s;
}

// The invoices whose embedded XML is an older version than their twin, with its own issue date.
const std::map<std::string, std::string> kOlderEmbedded = {{"XRECHNUNG_Betriebskostenabrechnung", "05.03.2018"},
                                                           {"XRECHNUNG_Einfach", "05.03.2018"},
                                                           {"XRECHNUNG_Elektron", "25.04.2018"},
                                                           {"XRECHNUNG_Reisekostenabrechnung", "13.07.2018"}};

// German is set because the tests compare labels such as "Zahlbetrag" literally. A skip in SetUp
// keeps the test body from running, so a missing corpus is reported as a skip and not as a
// failure.
class FXCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetUI("de");
    if (!fs::is_directory(corpusDir() / "FX")) {
      GTEST_SKIP() << "corpus folder " << corpusDir() / "FX" << " is missing (set BLV_CORPUS)";
    }
  }
};

// Each PDF is read and compared with its twin, then checked in general, then against its printed
// copy. A failed ASSERT ends the whole test, as the lines after it dereference the value; a failed
// EXPECT lets the other files go on.
TEST_F(FXCorpus, EveryPDFReadsLikeItsTwinAndItsCopyMatchesItsData) {
  auto files = pdfs();
  // The exact count catches an incomplete corpus and must change when PDFs are added.
  ASSERT_EQ(files.size(), 26u);
  int negative = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    std::string stem = path.stem().string();
    auto doc = parse::File(path.string());
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    auto twin = parse::File(twinOf(path).string());
    ASSERT_TRUE(twin.has_value()) << twin.error().Message();

    EXPECT_EQ(doc->FileName, path.filename().string());
    EXPECT_EQ(doc->SourcePDF.size(), fs::file_size(path));
    EXPECT_NE(doc->Standard.find("in PDF (ZUGFeRD/Factur-X)"), std::string::npos) << doc->Standard;
    EXPECT_EQ(doc->Number, twin->Number);
    EXPECT_EQ(doc->Seller.Name, twin->Seller.Name);
    EXPECT_EQ(doc->Buyer.Name, twin->Buyer.Name);
    EXPECT_EQ(doc->Seller.VATID, twin->Seller.VATID);
    EXPECT_EQ(totals(doc->Totals), totals(twin->Totals));
    EXPECT_EQ(doc->AllLines().size(), twin->AllLines().size());
    auto older = kOlderEmbedded.find(stem);
    // For the four older invoices only the date may differ from the twin; number, names, VAT ID,
    // totals and line count must still agree.
    if (older == kOlderEmbedded.end()) {
      EXPECT_EQ(doc->IssueDate.FormatDE(), twin->IssueDate.FormatDE());
    } else {
      EXPECT_EQ(doc->IssueDate.FormatDE(), older->second);
    }

    check::Run(*doc);
    bool oldVersion = std::ranges::any_of(doc->Findings, [](const model::Finding& f) {
      return f.Rule == "BLV-VER" && f.Severity == model::Severity::Warning;
    });
    // The version warning must appear for the four older invoices and for no other.
    EXPECT_EQ(oldVersion, older != kOlderEmbedded.end());

    // Taken after check::Run, so that the loop below reports only findings the PDF check added.
    std::size_t before = doc->Findings.size();
    pdfcheck::Run(*doc);
    ASSERT_TRUE(doc->PDFCheck.has_value());
    const model::PDFCheck& pc = *doc->PDFCheck;
    EXPECT_TRUE(pc.Checked) << pc.Note;
    for (const auto& item : pc.Items) {
      if (item.Label == "Rechnungsdatum") continue;  // a date printed in another form is no finding
      EXPECT_TRUE(item.Found) << item.Label << " " << item.Value;
    }
    auto has = [&](std::string_view label) {
      return std::ranges::any_of(pc.Items, [&](const auto& i) { return i.Label == label; });
    };
    EXPECT_TRUE(has("Rechnungsnummer"));
    EXPECT_TRUE(has("Zahlbetrag"));
    EXPECT_EQ(has("IBAN"), !doc->Payment.IBAN.empty());
    for (std::size_t i = before; i < doc->Findings.size(); ++i) {
      ADD_FAILURE() << doc->Findings[i].Rule << ": " << doc->Findings[i].Message;
    }
    // The same choice of amount as in checkAmount.
    const model::Dec& due = doc->Totals.Payable.IsSet() ? doc->Totals.Payable : doc->Totals.TaxInclusive;
    negative += due.Sign() < 0;
  }
  // Two negative amounts, both expected to be found above, keep the minus sign handling of
  // checkAmount covered.
  EXPECT_EQ(negative, 2);
}

// The XML twin wins over the PDF here, and without SourcePDF Run returns before creating PDFCheck.
TEST_F(FXCorpus, ArchiveWithAPDFAndItsTwinGivesTheTwin) {
  fs::path pdf = corpusDir() / "FX" / "EN16931_Einfach.pdf";
  std::string zip = fixture::ZIP({{"EN16931_Einfach.pdf", slurp(pdf)}, {"EN16931_Einfach.cii.xml", slurp(twinOf(pdf))}});
  auto doc = parse::Bytes("post.zip", zip);
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->FileName, "post.zip › EN16931_Einfach.cii.xml");
  EXPECT_TRUE(doc->SourcePDF.empty());
  pdfcheck::Run(*doc);
  EXPECT_FALSE(doc->PDFCheck.has_value());
}

// The entries are packed as Rabatte, Gutschrift, Miete, so getting Gutschrift shows that the name
// decides and not the position.
TEST_F(FXCorpus, ArchiveOfPDFsGivesTheFirstInByteOrderWithItsCheck) {
  std::vector<fixture::ZipEntry> entries;
  for (const char* name : {"EN16931_Rabatte.pdf", "EN16931_Gutschrift.pdf", "EN16931_Miete.pdf"}) {
    entries.push_back({std::string("belege/") + name, slurp(corpusDir() / "FX" / name)});
  }
  auto doc = parse::Bytes("post.zip", fixture::ZIP(entries));
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->FileName, "post.zip › belege/EN16931_Gutschrift.pdf");
  EXPECT_EQ(doc->SourcePDF, slurp(corpusDir() / "FX" / "EN16931_Gutschrift.pdf"));
  // The findings from reading are the baseline here, as check::Run isn't called; the PDF check
  // must add none.
  std::size_t before = doc->Findings.size();
  pdfcheck::Run(*doc);
  ASSERT_TRUE(doc->PDFCheck.has_value());
  EXPECT_TRUE(doc->PDFCheck->Checked);
  EXPECT_EQ(doc->Findings.size(), before);
}

}  // namespace
}  // namespace blv::pdfcheck
