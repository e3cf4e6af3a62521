#include "testsupport/oracle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace blv::testsupport {
namespace {

namespace fs = std::filesystem;

TEST(RuleOracle, AFileThatIsNoInvoiceIsListedAsSkippedAndFails) {
  if (std::string why = OracleMissing(); !why.empty()) GTEST_SKIP() << why;
  std::string tmpl = (fs::temp_directory_path() / "blv-oracle-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const fs::path file = dir / "kein-beleg.xml";
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<Bestellung/>\n";
  auto r = RunOracle({file});
  fs::remove_all(dir);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Exit, 0);
  const auto failures = r->Failures(file.string());
  ASSERT_EQ(failures.size(), 1u) << Describe(failures);
  EXPECT_EQ(failures[0].Flag, "skipped");
  EXPECT_NE(r->Summary.find("1 skipped"), std::string::npos) << r->Summary;
}

TEST(RuleOracle, TheEnvironmentNamesAnotherOracle) {
  ::setenv("BLV_ORACLE", "/nonexistent/validate", 1);
  EXPECT_EQ(OraclePath(), fs::path("/nonexistent/validate"));
  EXPECT_NE(OracleMissing(), "");
  auto r = RunOracle({});
  EXPECT_FALSE(r.has_value());
  ::unsetenv("BLV_ORACLE");
  EXPECT_EQ(OraclePath().filename(), "validate");
}

}  // namespace
}  // namespace blv::testsupport
