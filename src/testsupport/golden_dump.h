// The golden-file test of the document dump shared by the reader tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/dump.h"
#include "testsupport/golden.h"

namespace blv::testsupport {

// One fixture dumped in one language and the golden file its output must equal.
struct GoldenCase {
  const char* fixture;
  const char* lang;
  const char* golden;
};

inline void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.golden; }

// Dumps dir/c.fixture with --lang c.lang and compares the output with dir/c.golden
// (BLV_UPDATE_GOLDEN=1 rewrites the golden file instead).
inline void ExpectDumpMatchesGolden(const std::filesystem::path& dir, const GoldenCase& c) {
  std::vector<std::string> args = {"--lang", c.lang, (dir / c.fixture).string()};
  std::ostringstream out, err;
  ASSERT_EQ(RunDump(args, out, err), 0) << err.str();
  const std::filesystem::path golden = dir / c.golden;
  if (RewriteGolden(golden, out.str())) GTEST_SKIP() << "rewrote " << golden;
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing; run with BLV_UPDATE_GOLDEN=1";
  EXPECT_EQ(out.str(), ReadFile(golden));
}

}  // namespace blv::testsupport
