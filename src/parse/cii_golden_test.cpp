// Compares the blv-dump output of rich CII fixtures with their golden files. Run with
// BLV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/dump.h"
#include "testsupport/golden.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;

struct GoldenCase {
  const char* fixture;  // in testdata/cii
  const char* lang;
  const char* golden;  // in testdata/cii
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.golden; }

class CIIGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CIIGolden, DumpMatchesTheGoldenFile) {
  const auto& c = GetParam();
  const fs::path dir = fs::path(BLV_TESTDATA_DIR) / "cii";
  std::vector<std::string> args = {"--lang", c.lang, (dir / c.fixture).string()};
  std::ostringstream out, err;
  ASSERT_EQ(testsupport::RunDump(args, out, err), 0) << err.str();
  const fs::path golden = dir / c.golden;
  if (testsupport::RewriteGolden(golden, out.str())) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(out.str(), testsupport::ReadFile(golden));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CIIGolden,
    ::testing::Values(GoldenCase{"rich_invoice.xml", "de", "rich_invoice.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "de", "credit_note_direct_debit.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "en", "credit_note_direct_debit.en.json"},
                      GoldenCase{"line_tree.xml", "de", "line_tree.json"}));

}  // namespace
}  // namespace blv::parse
