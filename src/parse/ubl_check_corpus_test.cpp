// The business-rule checks over the valid UBL invoices of the XRechnung test suite, read by the
// UBL reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;
using model::Severity;

// "file rule" for each finding the checks give on the valid UBL test suite, with the reason it is
// right for that file.
const std::vector<std::string> kExpected = {
    // The seller states "DE/12/345/67890" under the scheme VAT: a tax number in the place of the
    // VAT ID.
    "04.01a-INVOICE_ubl.xml BLV-VAT",
    "04.03a-INVOICE_ubl.xml BLV-VAT",
    // Its extension's third-party prepayments (PrepaidPayment) are not read, so gross minus the
    // stated prepaid amount does not give the amount due.
    "05.01a-INVOICE_ubl.xml BR-CO-16 (Fehler)",
    // "[BIC]" is a placeholder in these test cases, not a BIC.
    "01.15a-INVOICE_ubl.xml BLV-BIC",
    "02.01a-INVOICE_ubl.xml BLV-BIC",
    "02.02a-INVOICE_ubl.xml BLV-BIC",
    "02.03a-INVOICE_ubl.xml BLV-BIC",
    "02.04a-INVOICE_ubl.xml BLV-BIC",
    "02.05a-INVOICE_ubl.xml BLV-BIC",
    "02.06a-INVOICE_ubl.xml BLV-BIC",
    // The seller's VAT ID "DE12345464867" has eleven digits after "DE" instead of nine.
    "03.06a-INVOICE_ubl.xml BLV-VAT",
    "03.07a-INVOICE_ubl.xml BLV-BIC",
    "01.01_comprehensive_test_ubl.xml BLV-BIC",
    "01.02_comprehensive_test_ubl.xml BLV-BIC",
    "02.01a-cvd_INVOICE_ubl.xml BLV-BIC",
};

TEST(UBLCheckCorpus, ValidXRechnungUBLGivesOnlyTheExplainedFindings) {
  const fs::path dir = testsupport::CorpusRoot() / "xrechnung-testsuite";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  i18n::SetUI("de");
  std::vector<fs::path> files = testsupport::CorpusFiles(dir, true, testsupport::NameEndsWith({"_ubl.xml"}));
  ASSERT_EQ(files.size(), 45u);

  std::vector<std::string> got;
  for (const fs::path& path : files) {
    auto doc = File(path.string());
    ASSERT_TRUE(doc.has_value()) << path << ": " << doc.error().Message();
    std::size_t before = doc->Findings.size();
    check::Run(*doc);
    for (std::size_t i = before; i < doc->Findings.size(); ++i) {
      const model::Finding& f = doc->Findings[i];
      got.push_back(path.filename().string() + " " + f.Rule + (f.Severity == Severity::Error ? " (Fehler)" : ""));
    }
  }
  EXPECT_EQ(got, kExpected);
}

}  // namespace
}  // namespace blv::parse
