#include "testsupport/oracle.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/process.h"

namespace blv::testsupport {

namespace fs = std::filesystem;

fs::path OraclePath() {
  const char* env = std::getenv("BLV_ORACLE");
  return env && *env ? fs::path(env) : fs::path(BLV_ORACLE_DEFAULT);
}

std::string OracleMissing() {
  const fs::path p = OraclePath();
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return "the rule oracle is absent: " + p.string();
  return {};
}

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

}  // namespace

Result<OracleResult> RunOracle(const std::vector<fs::path>& files) {
  std::vector<std::string> argv = {OraclePath().string()};
  for (const fs::path& f : files) argv.push_back(f.string());
  platform::Limits limits;
  limits.Time = std::chrono::minutes(20);
  limits.Output = 256u << 20;
  auto exit = platform::Run(argv, "", limits);
  if (!exit) return Fail(Error("the rule oracle did not start", exit.error()));
  if (exit->Signal != 0 || exit->TimedOut || exit->OutputCut || (exit->Code != 0 && exit->Code != 1)) {
    return Fail(Error("the rule oracle could not run: " + exit->Describe(limits) + "\n" + exit->Out));
  }
  OracleResult r;
  r.Exit = exit->Code;
  std::istringstream in(exit->Out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = splitTabs(line);
    if (f.size() < 6) {
      if (!line.empty()) r.Summary = line;
      continue;
    }
    OracleRow row{f[0], f[1], f[2], f[3], f[4], f[5]};
    for (std::size_t i = 6; i < f.size(); ++i) row.Text += "\t" + f[i];
    r.Rows[row.File].push_back(std::move(row));
  }
  return r;
}

std::vector<OracleRow> OracleResult::Failures(const std::string& file) const {
  std::vector<OracleRow> out;
  auto it = Rows.find(file);
  if (it == Rows.end()) return out;
  for (const OracleRow& row : it->second) {
    if (row.Flag == "fatal" || row.Flag == "error" || row.Flag == "skipped") out.push_back(row);
  }
  return out;
}

bool OracleResult::Has(const std::string& file, const std::string& rule) const {
  auto it = Rows.find(file);
  if (it == Rows.end()) return false;
  for (const OracleRow& row : it->second) {
    if (row.Rule == rule) return true;
  }
  return false;
}

std::string Describe(const std::vector<OracleRow>& rows) {
  std::string out;
  for (const OracleRow& r : rows) {
    out += r.Flag + " " + r.Rule + " at " + r.Location + ": " + r.Text.substr(0, 300) + "\n";
  }
  return out;
}

}  // namespace blv::testsupport
