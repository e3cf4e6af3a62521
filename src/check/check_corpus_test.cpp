// The checks over real invoices read from the shared corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/oracle.h"

namespace blv::check {
namespace {

namespace fs = std::filesystem;
using model::Severity;

// The findings that Run adds to the document read from path.
std::vector<model::Finding> checkFile(const fs::path& path) {
  auto doc = parse::File(path.string());
  if (!doc) {
    ADD_FAILURE() << path << ": " << doc.error().Message();
    return {};
  }
  std::size_t before = doc->Findings.size();
  Run(*doc);
  return {doc->Findings.begin() + static_cast<std::ptrdiff_t>(before), doc->Findings.end()};
}

class CheckCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

// "file rule" for each warning or note the checks give on the valid CII test suite, with the
// reason it is right for that file.
const std::vector<std::string> kExpectedRemarks = {
    // "[BIC]" is a placeholder in these test cases, not a BIC.
    "01.15a-INVOICE_uncefact.xml BLV-BIC",
    "02.01a-INVOICE_uncefact.xml BLV-BIC",
    "02.02a-INVOICE_uncefact.xml BLV-BIC",
    "02.03a-INVOICE_uncefact.xml BLV-BIC",
    "02.04a-INVOICE_uncefact.xml BLV-BIC",
    "02.05a-INVOICE_uncefact.xml BLV-BIC",
    "02.06a-INVOICE_uncefact.xml BLV-BIC",
    // The seller's VAT ID "DE12345464867" has eleven digits after "DE" instead of nine.
    "03.06a-INVOICE_uncefact.xml BLV-VAT",
    "03.07a-INVOICE_uncefact.xml BLV-BIC",
    "01.01_comprehensive_test_uncefact.xml BLV-BIC",
    "01.02_comprehensive_test_uncefact.xml BLV-BIC",
    "02.01a-cvd_INVOICE_uncefact.xml BLV-BIC",
};

TEST_F(CheckCorpusTest, ValidXRechnungCIIGivesNoErrors) {
  fs::path dir = testsupport::CorpusRoot() / "xrechnung-testsuite";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  std::vector<fs::path> files = testsupport::CorpusFiles(dir, true, testsupport::NameEndsWith({"_uncefact.xml"}));
  ASSERT_FALSE(files.empty());

  std::vector<std::string> remarks;
  for (const fs::path& path : files) {
    std::string name = path.filename().string();
    for (const model::Finding& f : checkFile(path)) {
      if (f.Severity != Severity::Error) {
        remarks.push_back(name + " " + f.Rule);
        continue;
      }
      ADD_FAILURE() << name << ": " << f.Rule << " " << f.Message;
    }
  }
  EXPECT_EQ(remarks, kExpectedRemarks);
}

// The minimal cases identify the seller by an identifier alone, which meets the seller
// identification rule.
TEST_F(CheckCorpusTest, SellerWithOnlyAnIdentifierIsIdentified) {
  fs::path dir = testsupport::CorpusRoot() / "xrechnung-testsuite/technical-cases/cius";
  for (const char* name : {"01.05_minimal_test_uncefact.xml", "01.05_minimal_test_ubl.xml"}) {
    fs::path path = dir / name;
    if (!fs::exists(path)) GTEST_SKIP() << path << " is missing (set BLV_CORPUS)";
    std::vector<std::string> errors;
    for (const model::Finding& f : checkFile(path)) {
      if (f.Severity == Severity::Error) errors.push_back(f.Rule);
    }
    EXPECT_EQ(errors, std::vector<std::string>{}) << name;
  }
}

TEST_F(CheckCorpusTest, NoValidInvoiceLacksSellerIdentification) {
  fs::path dir = testsupport::CorpusRoot() / "xrechnung-testsuite";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  std::vector<fs::path> files =
      testsupport::CorpusFiles(dir, true, testsupport::NameEndsWith({"_uncefact.xml", "_ubl.xml"}));
  ASSERT_EQ(files.size(), 86u);
  for (const fs::path& path : files) {
    for (const model::Finding& f : checkFile(path)) EXPECT_NE(f.Rule, "BR-CO-26") << path.filename();
  }
}

// Over every invoice XML of the corpus the official rules judge (schemas left out): the seller
// identification rule fires exactly where the official rules raise it too, so never on a file
// they accept.
TEST_F(CheckCorpusTest, SellerIdentificationFollowsTheOfficialRules) {
  const fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root / "xrechnung-testsuite")) GTEST_SKIP() << "no corpus at " << root << " (set BLV_CORPUS)";
  if (std::string why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why << " (set BLV_ORACLE)";
  std::vector<fs::path> files;
  for (const fs::path& f : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml"}))) {
    if (f.string().find("/schemas/") == std::string::npos) files.push_back(f);
  }
  auto judged = testsupport::RunOracle(files);
  ASSERT_TRUE(judged.has_value()) << judged.error().Message();

  int accepted = 0, raised = 0;
  for (const fs::path& path : files) {
    const std::string file = path.string();
    const std::vector<testsupport::OracleRow> failures = judged->Failures(file);
    if (!failures.empty() && failures.front().Flag == "skipped") continue;  // no CII or UBL invoice
    if (failures.empty()) ++accepted;
    bool ours = false;
    for (const model::Finding& f : checkFile(path)) ours = ours || f.Rule == "BR-CO-26";
    const bool official = judged->Has(file, "BR-CO-26");
    raised += ours;
    EXPECT_EQ(ours, official) << file << (failures.empty() ? " (accepted by the official rules)" : "");
  }
  // The test suite alone has 84 invoices the official rules accept; the UBL trivial example lacks
  // every seller identifier.
  EXPECT_GE(accepted, 84);
  EXPECT_GE(raised, 1);
}

TEST_F(CheckCorpusTest, InvoiceInvalidOnPurposeIsReported) {
  fs::path path = testsupport::CorpusRoot() / "zugferd-corpus/XML-Rechnung/CII" /
                  "not_validating_full_invoice_based_onTest_EeISI_300_CENfullmodel.cii.xml";
  if (!fs::exists(path)) GTEST_SKIP() << path << " is missing (set BLV_CORPUS)";
  std::vector<std::string> got;
  for (const model::Finding& f : checkFile(path)) got.push_back(f.Rule + " " + f.Message);
  // Its totals add up; the IBAN fails its check digits and the seller's German VAT ID has eight
  // digits.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "BLV-IBAN Die IBAN IT1212341234123412 ist ungültig (Prüfziffer falsch). Bitte vor der Zahlung "
                     "beim Lieferanten nachfragen.",
                     "BLV-VAT Die USt-IdNr. des Verkäufers „DE12345677“ hat kein gültiges Format.",
                 }));
}

}  // namespace
}  // namespace blv::check
