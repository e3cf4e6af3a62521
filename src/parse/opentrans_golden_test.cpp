// Compares the blv-dump output of rich openTRANS fixtures with their golden files. Run with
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
  const char* fixture;  // in testdata/opentrans
  const char* lang;
  const char* golden;  // in testdata/opentrans
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.golden; }

class OpenTRANSGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(OpenTRANSGolden, DumpMatchesTheGoldenFile) {
  const auto& c = GetParam();
  const fs::path dir = fs::path(BLV_TESTDATA_DIR) / "opentrans";
  std::vector<std::string> args = {"--lang", c.lang, (dir / c.fixture).string()};
  std::ostringstream out, err;
  ASSERT_EQ(testsupport::RunDump(args, out, err), 0) << err.str();
  const fs::path golden = dir / c.golden;
  if (testsupport::RewriteGolden(golden, out.str())) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(out.str(), testsupport::ReadFile(golden));
}

// The rich invoice names one file that lies beside it (pruefbericht.txt) and one that does not.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OpenTRANSGolden,
    ::testing::Values(GoldenCase{"rich_invoice.xml", "de", "rich_invoice.json"},
                      GoldenCase{"rich_invoice.xml", "en", "rich_invoice.en.json"},
                      GoldenCase{"quotation.xml", "de", "quotation.json"},
                      GoldenCase{"dispatch_notification.xml", "de", "dispatch_notification.json"}));

}  // namespace
}  // namespace blv::parse
