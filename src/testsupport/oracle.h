// The official rules as an outside judge: runs ../shared/oracle/validate (or BLV_ORACLE) over
// invoice XML files and returns the rules that failed, by file. Tests skip when it is absent.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"
#include "testsupport/corpus.h"

namespace blv::testsupport {

// One failed rule: FILE CHECK FLAG RULE LOCATION TEXT.
struct OracleRow {
  std::string File, Check, Flag, Rule, Location, Text;
};

struct OracleReport {
  // The failed rules by file, in the oracle's order.
  std::map<std::string, std::vector<OracleRow>> Rows;
  // The closing summary line.
  std::string Summary;
  // 0: no file with a fatal or error; 1: at least one.
  int Code = 0;
};

// The oracle program: BLV_ORACLE when set, else "oracle/validate" beside the corpus root; empty
// when that is no executable file.
inline std::string OraclePath() {
  const char* env = std::getenv("BLV_ORACLE");
  std::filesystem::path p =
      env && *env ? std::filesystem::path(env) : CorpusRoot().parent_path() / "oracle" / "validate";
  return ::access(p.c_str(), X_OK) == 0 ? p.string() : std::string();
}

// Runs the oracle over paths (files or folders), options (such as "--rules", "en16931") before
// them. Fails when it cannot run: not found, exit code 2 or a crash, or a file listed as skipped
// (not a CII or UBL invoice).
inline Result<OracleReport> RunOracle(const std::vector<std::string>& paths,
                                      const std::vector<std::string>& options = {}) {
  std::string program = OraclePath();
  if (program.empty()) return Fail(Error("the rule oracle was not found (set BLV_ORACLE)"));
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), paths.begin(), paths.end());
  platform::Limits limits;
  limits.Time = std::chrono::minutes(10);
  limits.Output = 64u << 20;
  auto run = platform::Run(argv, "", limits);
  if (!run) return Fail(Error("the rule oracle did not start", run.error()));
  if (run->Code != 0 && run->Code != 1) {
    return Fail(Error("the rule oracle could not run: " + run->Describe(limits) + "\n" + run->Out));
  }
  OracleReport report;
  report.Code = run->Code;
  std::string_view out = run->Out;
  while (!out.empty()) {
    std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view{} : out.substr(nl + 1);
    if (line.empty()) continue;
    std::vector<std::string> f;
    for (std::size_t start = 0;;) {
      std::size_t tab = line.find('\t', start);
      f.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (f.size() < 6) {
      report.Summary = line;
      continue;
    }
    if (f[2] == "skipped") return Fail(Error("the rule oracle skipped " + f[0] + ": " + f[5]));
    report.Rows[f[0]].push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return report;
}

}  // namespace blv::testsupport
