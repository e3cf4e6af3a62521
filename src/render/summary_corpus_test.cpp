// Side-panel summaries of real documents as golden JSON. Run with BLV_UPDATE_GOLDEN=1 to rewrite
// the files under testdata/summary after a deliberate change, and review the difference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "i18n/i18n.h"
#include "parse/parse.h"
#include "pdfcheck/pdfcheck.h"
#include "render/summary.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"

namespace blv::render {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The pair of name and lang must be unique, because both go into the golden file's name:
// zugferd_pdf runs as "de" and "en" against two separate files.
struct CorpusCase {
  const char* name;
  const char* file;
  const char* lang;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be reported
// as raw bytes of the struct.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name << "." << c.lang; }

class CorpusSummary : public ::testing::TestWithParam<CorpusCase> {
 protected:
  // Runs after a skip or a failed ASSERT too, so an "en" case cannot pass its language on to the
  // next test.
  void TearDown() override { i18n::SetUI("de"); }
};

// The payment code's PNG is shown only as present; its content is checked with the built cases.
std::string goldenText(ordered_json j) {
  // Both contains() checks come first because operator[] on a non-const JSON object inserts a null
  // under a key that is absent, which would then show up in the golden text.
  if (j.contains("payment") && j["payment"].contains("giroCode")) j["payment"]["giroCode"] = "<EPC payment code>";
  // Text from real documents may hold invalid UTF-8. The replace handler writes U+FFFD for it,
  // where the default handler would throw.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

TEST_P(CorpusSummary, MatchesTheReviewedFile) {
  const auto& c = GetParam();
  const fs::path path = testsupport::CorpusRoot() / c.file;
  if (!fs::exists(path)) GTEST_SKIP() << path << " not found (set BLV_CORPUS)";
  i18n::SetUI(c.lang);
  auto doc = parse::File(path.string());
  ASSERT_TRUE(doc) << doc.error().Message();
  // Only the last path component is stored, so this field does not carry the machine's corpus
  // directory into the golden text.
  doc->FileName = path.filename().string();
  pdfcheck::Run(*doc);
  const std::string actual = goldenText(Summarize(*doc));

  const fs::path golden = fs::path(BLV_TESTDATA_DIR) / "summary" / ("corpus_" + std::string(c.name) + "." + c.lang + ".json");
  if (testsupport::RewriteGolden(golden, actual)) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(actual, testsupport::ReadFile(golden));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, CorpusSummary,
    ::testing::Values(
        CorpusCase{"cii_comprehensive", "xrechnung-testsuite/technical-cases/cius/01.01_comprehensive_test_uncefact.xml",
                   "de"},
        CorpusCase{"ubl_direct_debit", "visualization-instances/direct-debit-bt-90-seller_ubl.xml", "de"},
        CorpusCase{"ubl_embedded_documents", "visualization-instances/embedded-documents-bt-125_ubl.xml", "de"},
        CorpusCase{"ubl_quotation", "ubl/examples/UBL-Quotation-2.1-Example.xml", "de"},
        CorpusCase{"zugferd_pdf", "zugferd-corpus/XML-Rechnung/FX/EN16931_Einfach.pdf", "de"},
        CorpusCase{"zugferd_pdf", "zugferd-corpus/XML-Rechnung/FX/EN16931_Einfach.pdf", "en"}));

}  // namespace
}  // namespace blv::render
