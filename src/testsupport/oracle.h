// Runs the official invoice rules (../shared/oracle/validate) over files written by a test, once
// for all of them, and gives back the failed rules per file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace blv::testsupport {

// One failed rule: the oracle's tab-separated FILE CHECK FLAG RULE LOCATION TEXT.
struct OracleRow {
  std::string File;
  std::string Check;
  // "fatal", "error", "warning", "information", or "skipped" for a file that is no invoice.
  std::string Flag;
  std::string Rule;
  std::string Location;
  std::string Text;
};

struct OracleResult {
  // 0 no file invalid, 1 a file invalid, 2 the check could not run.
  int Exit = 2;
  // Rows by file path as given.
  std::map<std::string, std::vector<OracleRow>> Rows;
  std::string Summary;
  // The rows of file that make it invalid (fatal or error) or that list it as skipped.
  std::vector<OracleRow> Failures(const std::string& file) const;
  // True when file has a row of rule.
  bool Has(const std::string& file, const std::string& rule) const;
};

// BLV_ORACLE when set, else the build's default ../shared/oracle/validate.
std::filesystem::path OraclePath();
// Empty when the oracle can run here; else why not (for a skip message).
std::string OracleMissing();
// Runs the oracle once over files (the JVMs start once per syntax). Fails when it cannot be
// started or ends in any way other than exit 0 or 1.
Result<OracleResult> RunOracle(const std::vector<std::filesystem::path>& files);
// Formats rows for a failure message, one per line.
std::string Describe(const std::vector<OracleRow>& rows);

}  // namespace blv::testsupport
