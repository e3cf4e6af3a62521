/*
 * Runs an external rule checker over files and turns its tab-separated output into rows per file.
 * If an xsd folder lies beside the checker, its schema step is switched off and done here with
 * xmllint, and the summary and exit code are worked out again from all rows. The checker runs
 * first because its rows decide which files skip the schema step. File paths are the keys
 * throughout, so each step must spell them alike.
 */
#include "testsupport/oracle.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "platform/process.h"

namespace blv::testsupport {

namespace fs = std::filesystem;

fs::path OraclePath() {
  const char* env = std::getenv("BLV_ORACLE");
  // An empty BLV_ORACLE counts as not set.
  return env && *env ? fs::path(env) : fs::path(BLV_ORACLE_DEFAULT);
}

std::string OracleMissing() {
  const fs::path p = OraclePath();
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return "the rule oracle is absent: " + p.string();
  return {};
}

namespace {

// Empty fields are kept because a field's position gives its meaning: "a", two tabs and "b" make
// three fields, and an empty line makes one empty field.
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

// The files the oracle checks for paths: a folder stands for the .xml files anywhere below it.
std::vector<std::string> oracleFiles(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) {
    std::error_code ec;
    // Whatever is not a folder is passed on as given, even if it does not exist, so it is not
    // dropped silently.
    if (!fs::is_directory(p, ec)) {
      out.push_back(p.string());
      continue;
    }
    for (const auto& e : fs::recursive_directory_iterator(p, ec)) {
      if (e.is_regular_file(ec) && e.path().filename().string().ends_with(".xml")) out.push_back(e.path().string());
    }
  }
  return out;
}

// The schema the oracle takes for a file: CII by its head, else the UBL credit note or invoice.
fs::path schemaFor(const fs::path& xsd, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was really read; an empty or unreadable file then matches nothing and falls to the
  // UBL invoice schema.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.find("CrossIndustryInvoice") != std::string::npos) return xsd / "cii" / "CrossIndustryInvoice_100pD16B.xsd";
  // The blank or > after the name keeps longer names such as <CreditNoteLine> from matching; the
  // prefix is optional.
  static const std::regex creditNote(R"(<(\w+:)?CreditNote[\s>])");
  return xsd / "ubl" / "maindoc" / (std::regex_search(head, creditNote) ? "UBL-CreditNote-2.1.xsd" : "UBL-Invoice-2.1.xsd");
}

// Folds each run of white space, line breaks included, into one blank and trims the ends, so a
// message stays on one line.
std::string clean(const std::string& text) {
  static const std::regex space(R"(\s+)");
  std::string out = std::regex_replace(text, space, " ");
  const std::size_t b = out.find_first_not_of(' '), e = out.find_last_not_of(' ');
  return b == std::string::npos ? "" : out.substr(b, e - b + 1);
}

// The oracle's schema check with one xmllint run per schema over all its files, where the oracle
// starts xmllint once per file (loading the UBL schema alone takes a fifth of a second). Gives the
// rows the oracle gives: each message of a file that fails, or one general row.
std::optional<Error> checkSchemas(const fs::path& xsd, const std::vector<std::string>& files, OracleResult& r) {
  std::map<fs::path, std::vector<std::string>> bySchema;
  std::set<std::string> notChecked;
  // Files the checker reported under "xml" or as skipped get no schema rows.
  for (const auto& [file, rows] : r.Rows) {
    for (const OracleRow& row : rows) {
      if (row.Check == "xml" || row.Flag == "skipped") notChecked.insert(file);
    }
  }
  std::set<std::string> seen;
  for (const std::string& file : files) {
    // A path listed twice, say by itself and through its folder, is checked once, or its messages
    // would be doubled.
    if (!notChecked.contains(file) && seen.insert(file).second) bySchema[schemaFor(xsd, file)].push_back(file);
  }
  static const std::regex located(R"(^.*?:(\d+): (.*)$)");
  for (const auto& [schema, group] : bySchema) {
    std::vector<std::string> argv = {"/usr/bin/env", "xmllint", "--noout", "--nonet", "--schema", schema.string()};
    argv.insert(argv.end(), group.begin(), group.end());
    platform::Limits limits;
    limits.Time = std::chrono::minutes(20);
    limits.Output = 256u << 20;
    platform::RunOptions options;
    // xmllint reports both errors and "validates" on standard error, so that is the stream to
    // keep.
    options.Stream = platform::Keep::ErrorOutput;
    auto exit = platform::Run(argv, "", limits, options);
    if (!exit) return Error("xmllint did not start", exit.error());
    // Like the oracle, any exit code: a file without "validates" fails with the messages about it.
    if (exit->Signal != 0 || exit->TimedOut || exit->OutputCut) {
      return Error("xmllint could not check against " + schema.string() + ": " + exit->Describe(limits) + "\n" + exit->Out);
    }
    std::map<std::string, std::vector<std::string>> lines;
    std::set<std::string> valid;
    // The file named by the latest line that began with a path. Lines without a path are credited
    // to it, and those before the first path are dropped.
    const std::string* current = nullptr;
    std::istringstream in(exit->Out);
    std::string line;
    while (std::getline(in, line)) {
      for (const std::string& f : group) {
        // The character after the path must be a colon or blank, so "a.xml" does not claim a line
        // about "a.xml2".
        if (line.starts_with(f) && line.size() > f.size() && (line[f.size()] == ':' || line[f.size()] == ' ')) current = &f;
      }
      if (current == nullptr || line.find_first_not_of(" \t") == std::string::npos) continue;
      if (line == *current + " validates") {
        valid.insert(*current);
      } else if (!line.ends_with("fails to validate")) {
        lines[*current].push_back(line);
      }
    }
    for (const std::string& f : group) {
      // Only an explicit "validates" passes a file. One that xmllint never mentioned still gets an
      // error row, with the general text.
      if (valid.contains(f)) continue;
      std::vector<std::string>& found = lines[f];
      if (found.empty()) found.push_back("schema validation failed");
      for (const std::string& l : found) {
        std::smatch m;
        const bool at = std::regex_match(l, m, located);
        r.Rows[f].push_back(OracleRow{f, "xsd", "error", "XSD", at ? "line " + m[1].str() : "", clean(at ? m[2].str() : l)});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<OracleResult> RunOracle(const std::vector<fs::path>& files) {
  // With the oracle's schemas at hand, the schema check runs here, once per schema.
  const fs::path xsd = OraclePath().parent_path() / "xsd";
  std::error_code ec;
  const bool ownSchemaCheck = fs::is_directory(xsd, ec);
  std::vector<std::string> argv = {OraclePath().string()};
  if (ownSchemaCheck) argv.push_back("--no-xsd");
  for (const fs::path& f : files) argv.push_back(f.string());
  platform::Limits limits;
  limits.Time = std::chrono::minutes(20);
  limits.Output = 256u << 20;
  auto exit = platform::Run(argv, "", limits);
  if (!exit) return Fail(Error("the rule oracle did not start", exit.error()));
  // Exit code 1 is a normal result, meaning that files are invalid. A signal, a timeout or cut
  // output could leave rows missing, so these fail the whole run.
  if (exit->Signal != 0 || exit->TimedOut || exit->OutputCut || (exit->Code != 0 && exit->Code != 1)) {
    return Fail(Error("the rule oracle could not run: " + exit->Describe(limits) + "\n" + exit->Out));
  }
  OracleResult r;
  r.Exit = exit->Code;
  std::istringstream in(exit->Out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = splitTabs(line);
    // A row has at least six fields. Shorter lines are no rows, and the last one that is not empty
    // becomes the summary.
    if (f.size() < 6) {
      if (!line.empty()) r.Summary = line;
      continue;
    }
    OracleRow row{f[0], f[1], f[2], f[3], f[4], f[5]};
    // Tabs within the text were split too, so the remaining pieces are joined again with their
    // tabs.
    for (std::size_t i = 6; i < f.size(); ++i) row.Text += "\t" + f[i];
    r.Rows[row.File].push_back(std::move(row));
  }
  if (!ownSchemaCheck) return r;
  const std::vector<std::string> checked = oracleFiles(files);
  if (auto e = checkSchemas(xsd, checked, r)) return Fail(std::move(*e));
  // The summary line and exit code of the oracle, now with the schema check.
  int cii = 0, ubl = 0, bad = 0, warned = 0, skipped = 0;
  std::set<std::string> counted;
  for (const std::string& file : checked) {
    if (!counted.insert(file).second) continue;
    // This flag hides the outer list of the same name inside the loop; it turns false for files
    // that count as neither CII nor UBL.
    bool invalid = false, warning = false, checked = true;
    for (const OracleRow& row : r.Rows[file]) {
      invalid |= row.Flag == "fatal" || row.Flag == "error";
      warning |= row.Flag == "warning";
      if (row.Flag == "skipped") ++skipped;
      if (row.Check == "xml" || row.Flag == "skipped") checked = false;
    }
    // The flags add 0 or 1, so a file with five errors counts as one bad file, and one with both
    // kinds counts in both totals.
    bad += invalid;
    warned += warning;
    // The syntax is read from the schema's folder: "cii" for CII, while the UBL schemas lie in
    // "maindoc".
    if (checked) ++(schemaFor(xsd, file).parent_path().filename() == "cii" ? cii : ubl);
  }
  // Looking up r.Rows[file] above created empty entries for files without rows; they go, so that a
  // key again means at least one row.
  std::erase_if(r.Rows, [](const auto& kv) { return kv.second.empty(); });
  r.Exit = bad > 0 ? 1 : 0;
  r.Summary = std::to_string(cii + ubl) + " files checked (" + std::to_string(cii) + " CII, " + std::to_string(ubl) +
              " UBL) with xsd,en16931,xrechnung: " + std::to_string(bad) + " with errors, " + std::to_string(warned) +
              " with warnings, " + std::to_string(skipped) + " skipped";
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
    // Long texts are cut to 300 bytes in the message only; the rows keep them whole.
    out += r.Flag + " " + r.Rule + " at " + r.Location + ": " + r.Text.substr(0, 300) + "\n";
  }
  return out;
}

}  // namespace blv::testsupport
