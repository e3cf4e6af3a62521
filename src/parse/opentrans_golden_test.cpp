// Compares the blv-dump output of rich openTRANS fixtures with their golden files. Run with
// BLV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/golden_dump.h"

namespace blv::parse {
namespace {

using testsupport::GoldenCase;

class OpenTRANSGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(OpenTRANSGolden, DumpMatchesTheGoldenFile) {
  testsupport::ExpectDumpMatchesGolden(std::filesystem::path(BLV_TESTDATA_DIR) / "opentrans", GetParam());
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
