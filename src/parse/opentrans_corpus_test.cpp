// Every openTRANS invoice and dispatch notification of the shared real-world documents reads without
// error, and the values that identify it match what the file states, read back independently by
// element path; the order sample is refused as unsupported. The business-rule checks over the
// invoices give exactly the rules their content breaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"
#include "xmlx/xmlx.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;

// The trimmed text at path below n, as the file states it.
std::string stated(xmlx::Node* n, std::string_view path) { return std::string(xmlx::Text(xmlx::Find(n, path))); }

// The name the file states for the party that takes a role: the first of the given roles found
// decides; within a role the first party, or the last for the roles that replace earlier ones.
std::string partyName(xmlx::Node* info, const std::vector<std::pair<std::string, bool>>& roles) {
  for (const auto& [role, last] : roles) {
    std::string name;
    for (xmlx::Node* p : xmlx::All(xmlx::Child(info, "PARTIES"), "PARTY")) {
      if (stated(p, "PARTY_ROLE") != role) continue;
      name = stated(p, "ADDRESS/NAME");
      if (!last) break;
    }
    if (!name.empty()) return name;
  }
  return {};
}

// The business rules the checks find broken in the sample invoices, and why that is right: the
// rich invoice states summary charges that no item carries, so its stated total is not net plus
// VAT (BR-CO-15); the minimal invoices name their parties by id only, without role, name or
// address (the issuer's id identifies the seller), and their item has no name.
const std::map<std::string, std::set<std::string>> kExpectedRules = {
    {"Example_INVOICE_Testdistributor_Rechnung.xml", {"BR-CO-15"}},
    {"minimal_valid_invoice.xml", {"BR-06", "BR-07", "BR-09", "BR-11", "BR-25"}},
    {"minimal_valid_invoice_with_delivery_date.xml", {"BR-06", "BR-07", "BR-09", "BR-11", "BR-25"}},
};

void checkFile(const fs::path& path, int& extras) {
  SCOPED_TRACE(path.string());
  std::string data = testsupport::ReadFile(path);
  auto tree = xmlx::Parse(data);
  ASSERT_TRUE(tree.has_value());
  xmlx::Node* root = tree->Root;
  const std::string name(root->Local());

  auto doc = File(path.string());
  if (name == "ORDER") {
    ASSERT_FALSE(doc.has_value());
    EXPECT_TRUE(doc.error().Is(ErrUnsupported())) << doc.error().Message();
    return;
  }
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  EXPECT_EQ(doc->Syntax, "openTRANS");
  EXPECT_EQ(doc->Version, "openTRANS 2.1");
  EXPECT_EQ(doc->Kind, name == "INVOICE" ? model::Kind::Invoice : model::Kind::DespatchAdvice);
  for (const auto& f : doc->Findings) {
    EXPECT_LT(f.Severity, model::Severity::Error) << f.Rule << " " << f.Message;
    EXPECT_NE(f.Rule, "BLV-SCHEMA") << f.Message;
  }

  xmlx::Node* info = xmlx::Find(root, name + "_HEADER/" + name + "_INFO");
  EXPECT_FALSE(doc->Number.empty());
  EXPECT_EQ(doc->Number, stated(info, name + "_ID"));
  const std::string issue = stated(info, name + "_DATE");
  ASSERT_TRUE(doc->IssueDate.IsSet()) << issue;
  EXPECT_EQ(doc->IssueDate.Day(), model::ParseDate(issue).first.Day()) << issue;
  EXPECT_EQ(doc->Seller.Name, partyName(info, {{"invoice_issuer", true}, {"supplier", false}}));
  EXPECT_EQ(doc->Buyer.Name, partyName(info, {{"invoice_recipient", true}, {"buyer", false}}));
  EXPECT_EQ(doc->Currency, stated(info, "CURRENCY"));
  const std::string item = name + "_ITEM";
  std::size_t items = 0;
  for ([[maybe_unused]] xmlx::Node* i : xmlx::All(xmlx::Child(root, item + "_LIST"), item)) ++items;
  EXPECT_EQ(doc->Lines.size(), items);

  if (doc->Kind == model::Kind::Invoice) {
    EXPECT_FALSE(doc->Currency.empty());
    auto payable = model::ParseDec(stated(root, name + "_SUMMARY/TOTAL_AMOUNT"));
    ASSERT_TRUE(payable.has_value());
    ASSERT_TRUE(doc->Totals.Payable.IsSet());
    EXPECT_EQ(doc->Totals.Payable.Cmp(*payable), 0) << doc->Totals.Payable.String();

    std::size_t before = doc->Findings.size();
    check::Run(*doc);
    std::set<std::string> rules;
    for (std::size_t i = before; i < doc->Findings.size(); ++i) {
      const model::Finding& f = doc->Findings[i];
      if (f.Rule.starts_with("BR-")) rules.insert(f.Rule);
      std::cout << "check in " << path.filename().string() << ": " << f.Rule << " " << f.Message << "\n";
    }
    auto want = kExpectedRules.find(path.filename().string());
    ASSERT_NE(want, kExpectedRules.end()) << "no expected rules for this invoice";
    EXPECT_EQ(rules, want->second);
  } else {
    EXPECT_FALSE(doc->Totals.Payable.IsSet());
    EXPECT_TRUE(doc->Taxes.empty());
  }

  for (const auto& x : doc->Extras) {
    ++extras;
    std::cout << "extra in " << path.filename().string() << ": " << x.Path << " = " << x.Value << "\n";
  }
}

TEST(OpenTRANSCorpus, EverySampleReadsWithTheValuesItStates) {
  const fs::path dir = testsupport::CorpusRoot() / "opentrans" / "samples";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  i18n::SetUI("de");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".xml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 5u) << "openTRANS samples in " << dir;
  int extras = 0;
  for (const auto& f : files) checkFile(f, extras);
  std::cout << "read " << files.size() << " openTRANS files, " << extras << " extras\n";
}

}  // namespace
}  // namespace blv::parse
