// Every UBL document of the shared real-world documents reads without error with the kind of its
// root, and the values that identify it match what the file states, read back independently by
// element path. Invoices that the corpus holds in both syntaxes read alike from both.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "codes/codes.h"
#include "i18n/i18n.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "xmlx/xmlx.h"

namespace blv::parse {
namespace {

namespace fs = std::filesystem;
using testsupport::AddCorpusFiles;
using testsupport::NameEndsWith;

// The UBL files of the corpus: the test suite's "_ubl" invoices, the ZUGFeRD corpus' UBL folder,
// the EN 16931 UBL examples, the OASIS examples and the "_ubl" and "_creditnote" visualization
// instances.
std::vector<fs::path> ublFiles(const fs::path& root) {
  std::vector<fs::path> out;
  AddCorpusFiles(out, root / "xrechnung-testsuite", true, NameEndsWith({"_ubl.xml"}));
  AddCorpusFiles(out, root / "zugferd-corpus" / "XML-Rechnung" / "UBL", false, NameEndsWith({".xml"}));
  AddCorpusFiles(out, root / "en16931-examples" / "ubl" / "examples", false, NameEndsWith({".xml", ".XML"}));
  AddCorpusFiles(out, root / "ubl" / "examples", false, NameEndsWith({".xml"}));
  AddCorpusFiles(out, root / "visualization-instances", false, NameEndsWith({"_ubl.xml", "_creditnote.xml"}));
  return out;
}

// Where each root kind keeps the values the test compares.
struct KindPaths {
  std::string_view seller;
  std::vector<std::string_view> buyers;  // the first present one
  std::string_view line;
  std::string_view total;  // "" for a kind without prices
};

const std::map<std::string_view, KindPaths>& kindPaths() {
  static const std::map<std::string_view, KindPaths> kPaths = {
      {"Invoice", {"AccountingSupplierParty/Party", {"AccountingCustomerParty/Party"}, "InvoiceLine", "LegalMonetaryTotal"}},
      {"CreditNote",
       {"AccountingSupplierParty/Party", {"AccountingCustomerParty/Party"}, "CreditNoteLine", "LegalMonetaryTotal"}},
      {"Quotation",
       {"SellerSupplierParty/Party",
        {"BuyerCustomerParty/Party", "OriginatorCustomerParty/Party"},
        "QuotationLine",
        "QuotedMonetaryTotal"}},
      {"DespatchAdvice", {"DespatchSupplierParty/Party", {"DeliveryCustomerParty/Party"}, "DespatchLine", ""}},
  };
  return kPaths;
}

// The trimmed text at path below n, as the file states it.
std::string stated(xmlx::Node* n, std::string_view path) { return std::string(xmlx::Text(xmlx::Find(n, path))); }

// The name a party states: its registration name, else its party name.
std::string partyName(xmlx::Node* party) {
  std::string legal = stated(party, "PartyLegalEntity/RegistrationName");
  return legal.empty() ? stated(party, "PartyName/Name") : legal;
}

model::Kind statedKind(xmlx::Node* root) {
  std::string_view local = root->Local();
  if (local == "CreditNote") return model::Kind::CreditNote;
  if (local == "Quotation") return model::Kind::Quotation;
  if (local == "DespatchAdvice") return model::Kind::DespatchAdvice;
  return codes::IsCreditType(stated(root, "InvoiceTypeCode")) ? model::Kind::CreditNote : model::Kind::Invoice;
}

std::string statedCurrency(xmlx::Node* root, const KindPaths& paths) {
  if (paths.total.empty()) return {};
  for (std::string_view code : {"PricingCurrencyCode", "DocumentCurrencyCode"}) {
    std::string c = stated(root, code);
    if (!c.empty()) return c;
  }
  return std::string(xmlx::AttrValue(xmlx::Find(root, std::string(paths.total) + "/PayableAmount"), "currencyID"));
}

model::Dec statedDec(xmlx::Node* n, std::string_view path) {
  auto d = model::ParseDec(stated(n, path));
  EXPECT_TRUE(d.has_value()) << path;
  return d ? *d : model::Dec{};
}

// The OASIS examples use much of UBL beyond EN 16931 (persons, registration addresses, line tax
// totals, ...), which no table row reads; their extras are only listed.
bool isOASISExample(const fs::path& path) { return path.filename().string().starts_with("UBL-"); }

// "file path" of every extra of the other documents, with the reason that no table row reads it.
const std::vector<std::string> kExpectedExtras = {
    // Third-party prepayments of the extension scenario.
    "05.01a-INVOICE_ubl.xml PrepaidPayment/ID",
    "05.01a-INVOICE_ubl.xml PrepaidPayment/PaidAmount",
    "05.01a-INVOICE_ubl.xml PrepaidPayment/InstructionID",
    "05.01a-INVOICE_ubl.xml PrepaidPayment/ID",
    "05.01a-INVOICE_ubl.xml PrepaidPayment/PaidAmount",
    "05.01a-INVOICE_ubl.xml PrepaidPayment/InstructionID",
};

void checkFile(const fs::path& path, std::vector<std::string>& extras) {
  SCOPED_TRACE(path.string());
  auto doc = File(path.string());
  ASSERT_TRUE(doc.has_value()) << doc.error().Message();
  auto data = ReadFile(path.string());
  ASSERT_TRUE(data.has_value());
  auto tree = xmlx::Parse(*data);
  ASSERT_TRUE(tree.has_value());
  xmlx::Node* root = tree->Root;
  auto kind = kindPaths().find(root->Local());
  ASSERT_NE(kind, kindPaths().end()) << root->Local();
  const KindPaths& paths = kind->second;

  EXPECT_EQ(doc->Syntax, "UBL");
  EXPECT_EQ(doc->Kind, statedKind(root));
  EXPECT_FALSE(doc->Number.empty());
  EXPECT_EQ(doc->Number, stated(root, "ID"));
  const std::string issue = stated(root, "IssueDate");
  ASSERT_TRUE(doc->IssueDate.IsSet()) << issue;
  EXPECT_EQ(doc->IssueDate.Day(), model::ParseDate(issue).first.Day()) << issue;

  EXPECT_FALSE(doc->Seller.Name.empty());
  EXPECT_EQ(doc->Seller.Name, partyName(xmlx::Find(root, paths.seller)));
  xmlx::Node* buyer = nullptr;
  for (std::string_view p : paths.buyers) {
    if ((buyer = xmlx::Find(root, p)) != nullptr) break;
  }
  EXPECT_FALSE(doc->Buyer.Name.empty());
  EXPECT_EQ(doc->Buyer.Name, partyName(buyer));

  EXPECT_EQ(doc->Currency, statedCurrency(root, paths));
  std::size_t lines = 0;
  for ([[maybe_unused]] xmlx::Node* l : xmlx::All(root, paths.line)) ++lines;
  EXPECT_EQ(doc->Lines.size(), lines);

  if (paths.total.empty()) {
    EXPECT_FALSE(doc->Totals.Payable.IsSet());
  } else {
    EXPECT_FALSE(doc->Currency.empty());
    ASSERT_TRUE(doc->Totals.Payable.IsSet());
    const std::string total(paths.total);
    EXPECT_EQ(doc->Totals.Payable.Cmp(statedDec(root, total + "/PayableAmount")), 0);
    // The invoice that is invalid on purpose states line nets that do not add up.
    const bool invalid = path.filename().string().starts_with("not_validating_");
    if (!invalid && !stated(root, total + "/LineExtensionAmount").empty()) {
      model::Dec want = statedDec(root, total + "/LineExtensionAmount");
      model::Dec sum;
      for (const auto& l : doc->Lines) sum = sum.Add(l.NetAmount);
      EXPECT_TRUE(sum.AbsDiffLE(want, model::MustDec("0.01"))) << "lines " << sum.String() << ", stated "
                                                                << want.String();
    }
  }

  for (const auto& x : doc->Extras) {
    if (isOASISExample(path)) {
      std::cout << "extra in " << path.filename().string() << ": " << x.Path << " = " << x.Value << "\n";
    } else {
      extras.push_back(path.filename().string() + " " + x.Path);
    }
  }
}

TEST(UBLCorpus, EveryDocumentReadsWithTheValuesItStates) {
  const fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  i18n::SetUI("de");
  auto files = ublFiles(root);
  ASSERT_GT(files.size(), 100u) << "fewer UBL files than expected in " << root;
  std::vector<std::string> extras;
  for (const auto& f : files) checkFile(f, extras);
  EXPECT_EQ(extras, kExpectedExtras);
  std::cout << "read " << files.size() << " UBL files\n";
}

// ---- the same invoice in CII and in UBL ----

void checkTwins(const fs::path& ciiPath, const fs::path& ublPath) {
  SCOPED_TRACE(ublPath.filename().string());
  auto cii = File(ciiPath.string());
  auto ubl = File(ublPath.string());
  ASSERT_TRUE(cii.has_value()) << cii.error().Message();
  ASSERT_TRUE(ubl.has_value()) << ubl.error().Message();

  EXPECT_EQ(ubl->Kind, cii->Kind);
  EXPECT_EQ(ubl->Number, cii->Number);
  EXPECT_EQ(ubl->IssueDate.FormatDE(), cii->IssueDate.FormatDE());
  EXPECT_EQ(ubl->Currency, cii->Currency);
  for (auto party : {&model::Document::Seller, &model::Document::Buyer}) {
    EXPECT_EQ(((*ubl).*party).Name, ((*cii).*party).Name);
  }
  const model::Totals &u = ubl->Totals, &c = cii->Totals;
  for (auto total : {&model::Totals::LineTotal, &model::Totals::TaxExclusive, &model::Totals::TaxTotal,
                     &model::Totals::TaxInclusive, &model::Totals::Prepaid, &model::Totals::Payable}) {
    EXPECT_EQ((u.*total).Cmp(c.*total), 0) << (u.*total).String() << " vs " << (c.*total).String();
  }
  EXPECT_EQ(ubl->Lines.size(), cii->Lines.size());
}

// Every X.ubl.xml of the ZUGFeRD corpus with its twin X.cii.xml, but the pair that is invalid on
// purpose, whose twins state different tax and line amounts.
TEST(UBLTwins, BothSyntaxesGiveTheSameKeyValues) {
  const fs::path dir = testsupport::CorpusRoot() / "zugferd-corpus" / "XML-Rechnung";
  if (!fs::is_directory(dir / "UBL")) GTEST_SKIP() << "corpus folder " << dir << " is missing (set BLV_CORPUS)";
  i18n::SetUI("de");
  std::vector<fs::path> ubl = testsupport::CorpusFiles(dir / "UBL", false, NameEndsWith({".ubl.xml"}));
  int pairs = 0;
  for (const fs::path& u : ubl) {
    std::string stem = u.filename().string();
    stem.resize(stem.size() - std::string_view(".ubl.xml").size());
    const fs::path c = dir / "CII" / (stem + ".cii.xml");
    if (stem.starts_with("not_validating_") || !fs::exists(c)) continue;
    checkTwins(c, u);
    ++pairs;
  }
  EXPECT_EQ(pairs, 26);
}

}  // namespace
}  // namespace blv::parse
