// Every CII invoice of the shared real-world documents reads without error, and the values that
// identify it match what the file states, read back independently by element path.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"
#include "xmlx/xmlx.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;

// The CII files of the corpus: the test suite's "_uncefact" invoices, the ZUGFeRD corpus' CII
// folder, the EN 16931 CII examples and the "-uncefact" visualization instances.
std::vector<fs::path> ciiFiles(const fs::path& root) {
  using testsupport::NameEndsWith;
  std::vector<fs::path> out;
  testsupport::AddCorpusFiles(out, root / "xrechnung-testsuite", true, NameEndsWith({"_uncefact.xml"}));
  testsupport::AddCorpusFiles(out, root / "zugferd-corpus" / "XML-Rechnung" / "CII", false, NameEndsWith({".xml"}));
  testsupport::AddCorpusFiles(out, root / "en16931-examples" / "cii" / "examples", false, NameEndsWith({".xml"}));
  testsupport::AddCorpusFiles(out, root / "visualization-instances", false, NameEndsWith({"-uncefact.xml"}));
  return out;
}

// The trimmed text at path below root, as the file states it.
std::string stated(xmlx::Node* root, std::string_view path) { return std::string(xmlx::Text(xmlx::Find(root, path))); }

// Both paths end in "/", so that an element name can be appended directly.
constexpr std::string_view kAgreement = "SupplyChainTradeTransaction/ApplicableHeaderTradeAgreement/";
constexpr std::string_view kSum =
    "SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/SpecifiedTradeSettlementHeaderMonetarySummation/";

// Returns void because the ASSERT macros leave the function on failure. A bad file thus ends its
// own check, and the loop in the test goes on with the next. The count in extras runs on across
// files.
void checkFile(const fs::path& path, int& extras) {
  // Adds the file path to each failure message from this function.
  SCOPED_TRACE(path.string());
  auto doc = File(path.string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  std::string data = testsupport::ReadFile(path);
  auto tree = xmlx::Parse(data);
  ASSERT_TRUE(tree.has_value());
  xmlx::Node* root = tree->Root;

  EXPECT_EQ(doc->Syntax, "CII");
  EXPECT_FALSE(doc->Number.empty());
  EXPECT_EQ(doc->Number, stated(root, "ExchangedDocument/ID"));
  const std::string issue = stated(root, "ExchangedDocument/IssueDateTime/DateTimeString");
  // For these files the date must stay unset and lead to exactly one date warning, which names
  // BT-2. More than one would mean that the same fault is reported twice.
  if (path.filename().string().starts_with("wrong-date-")) {
    EXPECT_FALSE(doc->IssueDate.IsSet());
    int dateWarnings = 0;
    for (const auto& f : doc->Findings) {
      if (f.Rule == "BLV-DATE" && f.Severity == model::Severity::Warning) {
        ++dateWarnings;
        EXPECT_NE(f.Message.find("(BT-2)"), std::string::npos) << f.Message;
      }
    }
    EXPECT_EQ(dateWarnings, 1);
  } else {
    ASSERT_TRUE(doc->IssueDate.IsSet()) << issue;
    EXPECT_EQ(doc->IssueDate.Day(), model::ParseDate(issue).first.Day()) << issue;
  }
  // Equality alone is not enough here and below, because two empty strings are equal too.
  EXPECT_FALSE(doc->Seller.Name.empty());
  EXPECT_EQ(doc->Seller.Name, stated(root, std::string(kAgreement) + "SellerTradeParty/Name"));
  EXPECT_FALSE(doc->Buyer.Name.empty());
  EXPECT_EQ(doc->Buyer.Name, stated(root, std::string(kAgreement) + "BuyerTradeParty/Name"));
  EXPECT_FALSE(doc->Currency.empty());
  EXPECT_EQ(doc->Currency,
            stated(root, "SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/InvoiceCurrencyCode"));
  ASSERT_TRUE(doc->Totals.Payable.IsSet());
  auto payable = model::ParseDec(stated(root, std::string(kSum) + "DuePayableAmount"));
  ASSERT_TRUE(payable.has_value());
  // Compares the values as numbers, not as text.
  EXPECT_EQ(doc->Totals.Payable.Cmp(*payable), 0);

  // Counts the items without a parent id. Of three items where one names "1" as its parent, two
  // are expected. The reader also lifts a line to the top when its parent does not exist, so
  // equality shows that the parent ids in the file resolve.
  std::size_t topLevel = 0;
  xmlx::Node* tx = xmlx::Child(root, "SupplyChainTradeTransaction");
  for (xmlx::Node* li : xmlx::All(tx, "IncludedSupplyChainTradeLineItem")) {
    if (xmlx::Text(xmlx::Find(li, "AssociatedDocumentLineDocument/ParentLineID")).empty()) ++topLevel;
  }
  EXPECT_EQ(doc->Lines.size(), topLevel);

  const std::string lineTotal = stated(root, std::string(kSum) + "LineTotalAmount");
  // A file without a stated line total skips the sum check.
  if (!lineTotal.empty()) {
    auto total = model::ParseDec(lineTotal);
    ASSERT_TRUE(total.has_value()) << lineTotal;
    model::Dec sum;
    // Just the top-level lines are added; the amounts of sub-lines stay out of the sum. A
    // difference of up to 0.01 is accepted.
    for (const auto& l : doc->Lines) sum = sum.Add(l.NetAmount);
    EXPECT_TRUE(sum.AbsDiffLE(*total, model::MustDec("0.01")))
        << "lines " << sum.String() << ", stated " << lineTotal;
  }

  // Extras are printed and counted for the reader of the log, but do not fail the test.
  for (const auto& x : doc->Extras) {
    ++extras;
    std::cout << "extra in " << path.filename().string() << ": " << x.Path << " = " << x.Value << "\n";
  }
}

TEST(CIICorpus, EveryInvoiceReadsWithTheValuesItStates) {
  const fs::path root = testsupport::CorpusRoot();
  // Without the corpus folder the test is skipped, so machines that lack it do not report a
  // failure.
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  i18n::SetUI("de");
  auto files = ciiFiles(root);
  // Guards against an incomplete folder: with no files the loop below would check nothing and
  // still pass. At least 51 are required.
  ASSERT_GT(files.size(), 50u) << "fewer CII files than expected in " << root;
  int extras = 0;
  for (const auto& f : files) checkFile(f, extras);
  std::cout << "read " << files.size() << " CII files, " << extras << " extras\n";
}

}  // namespace
}  // namespace blv::parse
