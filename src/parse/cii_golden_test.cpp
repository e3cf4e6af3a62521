// Compares the blv-dump output of rich CII fixtures with their golden files. Run with
// BLV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/golden_dump.h"

namespace blv::parse {
namespace {

using testsupport::GoldenCase;

class CIIGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(CIIGolden, DumpMatchesTheGoldenFile) {
  testsupport::ExpectDumpMatchesGolden(std::filesystem::path(BLV_TESTDATA_DIR) / "cii", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CIIGolden,
    ::testing::Values(GoldenCase{"rich_invoice.xml", "de", "rich_invoice.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "de", "credit_note_direct_debit.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "en", "credit_note_direct_debit.en.json"},
                      GoldenCase{"line_tree.xml", "de", "line_tree.json"}));

}  // namespace
}  // namespace blv::parse
