// Anonymised copies of the shared real-world documents (every XML document the readers accept and
// the invoice XML inside each PDF) read like their originals, and the official rules find nothing
// in a copy that they did not find in its original.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <tuple>

#include "anon/anon.h"
#include "base/atomic_file.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/temp_dir.h"
#include "testsupport/oracle.h"
#include "testsupport/temp_dir.h"

namespace blv::anon {
namespace {

namespace fs = std::filesystem;

// The parts of a document an anonymised copy must keep, as one comparable text per part.
std::vector<std::string> kept(const model::Document& d) {
  std::vector<std::string> out = {
      "kind " + std::to_string(static_cast<int>(d.Kind)),
      "number " + d.Number,
      "issued " + d.IssueDate.Raw(),
      "due " + d.DueDate.Raw(),
      "currency " + d.Currency,
      "totals " + d.Totals.LineTotal.String() + " " + d.Totals.AllowanceTotal.String() + " " +
          d.Totals.ChargeTotal.String() + " " + d.Totals.TaxExclusive.String() + " " + d.Totals.TaxTotal.String() +
          " " + d.Totals.TaxInclusive.String() + " " + d.Totals.Prepaid.String() + " " + d.Totals.Rounding.String() +
          " " + d.Totals.Payable.String(),
  };
  for (const model::Line* l : d.AllLines()) {
    out.push_back("line " + l->ID + " " + l->Name + " " + l->Quantity.String() + " " + l->Price.String() + " " +
                  l->NetAmount.String());
  }
  return out;
}

TEST(AnonCorpus, CopiesReadLikeTheirOriginals) {
  fs::path root = testsupport::CorpusRoot();
  auto files = testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}));
  if (files.empty()) GTEST_SKIP() << "no shared documents at " << root << " (set BLV_CORPUS)";
  int copies = 0, unread = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    auto original = parse::File(path.string());
    if (!original) {
      ++unread;  // not a document the readers accept
      continue;
    }
    std::string xml = original->SourceXML;
    if (xml.empty()) {
      auto bytes = ReadFile(path.string());
      ASSERT_TRUE(bytes);
      xml = *bytes;
    }
    std::string name = path.filename().string();
    auto before = parse::Bytes(name, xml);
    ASSERT_TRUE(before) << before.error().Message();

    auto copy = XML(xml);
    ASSERT_TRUE(copy) << copy.error().Message();
    EXPECT_GT(copy->Replaced, 0);
    auto after = parse::Bytes(name, copy->Data);
    ASSERT_TRUE(after) << after.error().Message();
    EXPECT_EQ(kept(*after), kept(*before));
    if (!before->Seller.Name.empty()) {
      EXPECT_NE(after->Seller.Name, before->Seller.Name);
    }
    ++copies;
  }
  std::cout << copies << " documents anonymised and read back, " << unread << " files not read\n";
}

TEST(AnonCorpus, OfficialRulesFindNothingNewInCopies) {
  fs::path suite = testsupport::CorpusRoot() / "xrechnung-testsuite";
  auto files = testsupport::CorpusFiles(suite, true, testsupport::ExtensionIn({".xml"}));
  if (files.empty()) GTEST_SKIP() << "no XRechnung test suite at " << suite << " (set BLV_CORPUS)";
  if (auto why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why << " (set BLV_ORACLE)";

  testsupport::TempDir tmp("blv-anon");
  std::vector<std::string> paths;
  std::map<std::string, std::string> originalOf;  // copy path -> original path
  for (const fs::path& f : files) {
    auto bytes = ReadFile(f.string());
    ASSERT_TRUE(bytes) << f;
    auto copy = XML(*bytes);
    ASSERT_TRUE(copy) << f << ": " << copy.error().Message();
    fs::path out = tmp.path() / fs::relative(f, suite);
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(WriteFileAtomic(out.string(), copy->Data, ".anon-*.tmp")) << out;
    paths.push_back(f.string());
    originalOf[out.string()] = f.string();
  }
  std::vector<fs::path> both(paths.begin(), paths.end());
  both.push_back(tmp.path());
  auto report = testsupport::RunOracle(both);
  ASSERT_TRUE(report) << report.error().Message();

  using Key = std::tuple<std::string, std::string, std::string>;  // check, flag, rule
  auto keys = [&](const std::string& file) {
    std::set<Key> s;
    if (auto it = report->Rows.find(file); it != report->Rows.end()) {
      for (const auto& r : it->second) s.insert({r.Check, r.Flag, r.Rule});
    }
    return s;
  };
  int vanished = 0;
  for (const auto& [copy, original] : originalOf) {
    SCOPED_TRACE(copy);
    std::set<Key> was = keys(original), is = keys(copy);
    for (const auto& k : is) {
      EXPECT_NE(std::get<0>(k), "xml") << "copy not well-formed";
      EXPECT_TRUE(was.contains(k)) << "new in the copy: " << std::get<0>(k) << " " << std::get<1>(k) << " "
                                   << std::get<2>(k);
    }
    for (const auto& k : was) {
      if (!is.contains(k)) {
        ++vanished;
        std::cout << "gone in the copy of " << original << ": " << std::get<0>(k) << " " << std::get<1>(k) << " "
                  << std::get<2>(k) << "\n";
      }
    }
  }
  std::cout << report->Summary << "\n" << vanished << " findings of originals gone in their copies\n";
}

}  // namespace
}  // namespace blv::anon
