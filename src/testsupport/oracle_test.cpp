/*
 * Runs the external invoice checker behind RunOracle on small XML files written into a temporary
 * directory. The tests that need the real program ask OracleMissing first and skip with its
 * reason; the one on the environment variable runs without it. Results are read from the exit
 * code, the rows kept per file path and the summary text.
 */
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
  // A skipped file leaves the exit code at 0, so a caller that looks at Exit alone would miss it;
  // Failures is what reports it.
  EXPECT_EQ(r->Exit, 0);
  const auto failures = r->Failures(file.string());
  ASSERT_EQ(failures.size(), 1u) << Describe(failures);
  EXPECT_EQ(failures[0].Flag, "skipped");
  EXPECT_NE(r->Summary.find("1 skipped"), std::string::npos) << r->Summary;
}

// The schema check runs once per schema over many files: each file keeps its own schema rows.
TEST(RuleOracle, EachFileThatBreaksTheSchemaGetsItsOwnSchemaRows) {
  if (std::string why = OracleMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir("blv-oracle");
  const std::string cii = "urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100";
  const fs::path broken = dir.path() / "unbekannt.xml", empty = dir.path() / "leer.xml",
                 ubl = dir.path() / "gutschrift.xml";
  std::ofstream(broken) << "<?xml version=\"1.0\"?>\n<rsm:CrossIndustryInvoice xmlns:rsm=\"" << cii
                        << "\">\n<rsm:Unbekannt/>\n</rsm:CrossIndustryInvoice>\n";
  std::ofstream(empty) << "<?xml version=\"1.0\"?>\n<rsm:CrossIndustryInvoice xmlns:rsm=\"" << cii << "\"/>\n";
  std::ofstream(ubl) << "<?xml version=\"1.0\"?>\n<CreditNote xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2\">"
                        "<Unbekannt/></CreditNote>\n";
  auto r = RunOracle({broken, empty, ubl});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Exit, 1);
  for (const fs::path& f : {broken, empty, ubl}) {
    EXPECT_TRUE(r->Has(f.string(), "XSD")) << f << "\n" << Describe(r->Rows[f.string()]);
  }
  bool named = false;
  for (const OracleRow& row : r->Rows[broken.string()]) {
    if (row.Rule != "XSD") continue;
    EXPECT_EQ(row.Check, "xsd");
    EXPECT_EQ(row.Flag, "error");
    // A file may have several schema rows, so |= asks only that one of them names both the line
    // and the element.
    named |= row.Location == "line 3" && row.Text.find("Unbekannt") != std::string::npos;
  }
  EXPECT_TRUE(named) << Describe(r->Rows[broken.string()]);
  EXPECT_NE(r->Summary.find("3 files checked (2 CII, 1 UBL) with xsd,en16931,xrechnung: 3 with errors"),
            std::string::npos)
      << r->Summary;
}

TEST(RuleOracle, TheEnvironmentNamesAnotherOracle) {
  {
    // The inner block ends this object's life, which restores the variable before the next object
    // unsets it.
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
