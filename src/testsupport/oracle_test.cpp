#include "testsupport/oracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace blv::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(RuleOracle, AFileThatIsNoInvoiceIsListedAsSkippedAndFails) {
  if (std::string why = OracleMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("blv-oracle");
  const fs::path file = dir.path() / "kein-beleg.xml";
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Bestellung/>\n";
  auto r = RunOracle({file});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Exit, 0);
  const auto failures = r->Failures(file.string());
  ASSERT_EQ(failures.size(), 1u) << Describe(failures);
  EXPECT_EQ(failures[0].Flag, "skipped");
  EXPECT_NE(r->Summary.find("1 skipped"), std::string::npos) << r->Summary;
}

TEST(RuleOracle, TheEnvironmentNamesAnotherOracle) {
  {
    ScopedEnv env("BLV_ORACLE", "/nonexistent/validate");
    EXPECT_EQ(OraclePath(), fs::path("/nonexistent/validate"));
    EXPECT_NE(OracleMissing(), "");
    EXPECT_FALSE(RunOracle({}).has_value());
  }
  ScopedEnv unset("BLV_ORACLE", std::nullopt);
  EXPECT_EQ(OraclePath().filename(), "validate");
}

}  // namespace
}  // namespace blv::testsupport
