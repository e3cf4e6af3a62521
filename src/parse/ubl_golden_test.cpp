// Compares the blv-dump output of rich UBL fixtures with their golden files. Run with
// BLV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "testsupport/dump.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;

// One fixture may appear in several cases with different languages, so the golden name, not the
// fixture name, tells the cases apart.
struct GoldenCase {
  const char* fixture;  // in testdata/ubl
  const char* lang;
  const char* golden;  // in testdata/ubl
};

// GoogleTest finds this overload by its name and prints the golden file's name for a parameter
// instead of its raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.golden; }

class UBLGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(UBLGolden, DumpMatchesTheGoldenFile) {
  const auto& c = GetParam();
  const fs::path dir = fs::path(BLV_TESTDATA_DIR) / "ubl";
  std::vector<std::string> args = {"--lang", c.lang, (dir / c.fixture).string()};
  std::ostringstream out, err;
  ASSERT_EQ(testsupport::RunDump(args, out, err), 0) << err.str();
  const fs::path golden = dir / c.golden;
  // The variable's presence alone decides: even an empty value or "0" rewrites the files.
  if (std::getenv("BLV_UPDATE_GOLDEN") != nullptr) {
    // Binary mode prevents newline translation, so the file holds exactly the bytes of the dump.
    std::ofstream(golden, std::ios::binary) << out.str();
    // A rewriting run compares nothing, so it ends as skipped rather than passed.
    GTEST_SKIP() << "rewrote " << golden;
  }
  auto want = ReadFile(golden.string());
  ASSERT_TRUE(want.has_value()) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(out.str(), *want);
}

// The direct debit credit note runs in German and English against separate golden files, which
// covers the language-dependent texts of the same input.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, UBLGolden,
    ::testing::Values(GoldenCase{"rich_invoice.xml", "de", "rich_invoice.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "de", "credit_note_direct_debit.json"},
                      GoldenCase{"credit_note_direct_debit.xml", "en", "credit_note_direct_debit.en.json"},
                      GoldenCase{"quotation.xml", "de", "quotation.json"},
                      GoldenCase{"despatch_advice.xml", "de", "despatch_advice.json"}));

}  // namespace
}  // namespace blv::parse
