/*
 * Checks the generated name table and the tree walk that uses it. The table tests compare set
 * sizes and sample names; the walk tests wrap small XML bodies with ubl(), run them through
 * check() and compare the findings it collects. Tests that compare message texts first set the UI
 * language to German, because the messages are translated when they are made. The last test runs
 * the same walk over a folder of real documents and is skipped when that folder is missing.
 */
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "testsupport/corpus.h"
#include "testsupport/golden.h"

namespace blv::schema {
namespace {

// These strings must equal the table's keys character for character: they serve both as lookup
// keys and as the namespaces that ubl() declares.
constexpr const char* kCAC = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2";
constexpr const char* kCBC = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2";
constexpr const char* kInvoiceNS = "urn:oasis:names:specification:ubl:schema:xsd:Invoice-2";

// One namespace with the number of distinct local names its set must hold.
struct NamespaceCount {
  const char* space;
  std::size_t names;
};

// The releases the table is generated from: openTRANS 2.1, BMEcat 2005, XML-DSig core and the
// UBL 2.5 common components, plus the four UBL document namespaces.
const NamespaceCount kCounts[] = {
    {"http://www.bmecat.org/bmecat/2005", 445},
    {"http://www.opentrans.org/XMLSchema/2.1", 283},
    {"http://www.w3.org/2000/09/xmldsig#", 45},
    {kCAC, 910},
    {kCBC, 1184},
    {"urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2", 10},
    {"urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2", 1},
    {"urn:oasis:names:specification:ubl:schema:xsd:DespatchAdvice-2", 1},
    {kInvoiceNS, 1},
    {"urn:oasis:names:specification:ubl:schema:xsd:Quotation-2", 1},
};

// The size comparison catches a namespace that is in the table but not in kCounts, which the loop
// alone would miss. The total is the sum of the column: 445 + 283 + 45 + 910 + 1184 + 10 + 4 * 1 =
// 2881. When the table is regenerated from other releases, both the rows and this total have to
// change.
TEST(KnownNames, HoldsTheDeclaredNamesOfEachNamespace) {
  const auto& known = KnownNames();
  EXPECT_EQ(known.size(), std::size(kCounts));
  std::size_t total = 0;
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.space);
    auto it = known.find(c.space);
    ASSERT_NE(it, known.end());
    EXPECT_EQ(it->second.size(), c.names);
    total += it->second.size();
  }
  EXPECT_EQ(total, 2881u);
}

// A right count could still hide wrong names, so samples are looked up as well. The lookup is
// case-sensitive: "Invoice" is declared, "invoice" is not. A missing namespace makes at() throw,
// which fails the test.
TEST(KnownNames, HoldsNamesOfTheLaterUBLReleases) {
  const auto& cac = KnownNames().at(kCAC);
  for (const char* n : {"AttestationLine", "SupplyChainActivityDataLine", "WorkReportLine",
                        "AcceptanceTransportEvent", "WorkReportLineReference", "SocialMediaProfile",
                        "TenderingCriterion", "EmissionCalculationMethod"}) {
    EXPECT_TRUE(cac.contains(n)) << n;
  }
  const auto& cbc = KnownNames().at(kCBC);
  for (const char* n : {"AcceptanceIndicator", "XPath"}) {
    EXPECT_TRUE(cbc.contains(n)) << n;
  }
  const auto& inv = KnownNames().at(kInvoiceNS);
  EXPECT_TRUE(inv.contains("Invoice"));
  EXPECT_FALSE(inv.contains("invoice"));
}

// Parses xml and returns the findings in the order CheckNames reports them. Text that does not
// parse is recorded as a failure and gives an empty list; EXPECT is used because ASSERT cannot
// return from a function with a result. A caller that wants to inspect the tree after the walk
// passes keep, which receives a copy of the parse result.
std::vector<model::Finding> check(const std::string& xml, xmlx::Result* keep = nullptr) {
  auto r = xmlx::Parse(xml);
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  if (!r) return {};
  std::vector<model::Finding> out;
  CheckNames(r->Root, [&](model::Finding f) { out.push_back(std::move(f)); });
  if (keep) *keep = *r;
  return out;
}

std::string ubl(const std::string& body) {
  return std::string("<Invoice xmlns=\"") + kInvoiceNS + "\" xmlns:cac=\"" + kCAC + "\" xmlns:cbc=\"" + kCBC +
         "\" xmlns:ext=\"urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2\">\n" + body +
         "\n</Invoice>";
}

TEST(CheckNames, WarnsAboutAnUndeclaredElementWithItsPathAndLine) {
  i18n::SetUI("de");
  auto f = check(ubl("<cbc:ID>1</cbc:ID>\n<cac:AccountingSupplierParty>\n<cbc:Frobnicate>x</cbc:Frobnicate>\n"
                     "</cac:AccountingSupplierParty>"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].Severity, model::Severity::Warning);
  EXPECT_EQ(f[0].Rule, "BLV-SCHEMA");
  EXPECT_EQ(f[0].Path, "/Invoice/AccountingSupplierParty/Frobnicate");
  EXPECT_EQ(f[0].Line, 4);
  EXPECT_EQ(f[0].Message,
            "Das Element „Frobnicate“ ist im Standard nicht vorgesehen; sein Inhalt erscheint unter „Weitere "
            "Angaben“.");
}

// The number of undeclared elements put into a document and what must come back; summary stays
// null when the limit is not exceeded.
struct CountCase {
  int undeclared;
  std::size_t findings;
  const char* summary;  // message of the last finding when there is a summary
};

// Gives failure output a readable parameter in place of gtest's byte dump.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.undeclared << " undeclared"; }

class CheckNamesCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(CheckNamesCount, ReportsAtMostFiftyAndOneSummary) {
  i18n::SetUI("de");
  const auto& c = GetParam();
  std::string body;
  // Numbered names let the path tell which element a finding is about.
  for (int i = 0; i < c.undeclared; ++i) body += "<cbc:Wrong" + std::to_string(i) + ">x</cbc:Wrong" + std::to_string(i) + ">";
  auto f = check(ubl(body));
  ASSERT_EQ(f.size(), c.findings);
  if (c.summary) {
    EXPECT_EQ(f.back().Message, c.summary);
    EXPECT_EQ(f.back().Path, "");
    EXPECT_EQ(f.back().Line, 0);
    EXPECT_EQ(f.back().Rule, "BLV-SCHEMA");
    EXPECT_EQ(f.back().Severity, model::Severity::Warning);
  } else if (!f.empty()) {
    EXPECT_EQ(f.back().Path, "/Invoice/Wrong" + std::to_string(c.undeclared - 1));
  }
}

// 50 and 51 are the two sides of the limit. 51 elements give 50 findings plus a summary for 1; 60
// give the same 51 findings, but the summary says 10.
INSTANTIATE_TEST_SUITE_P(Limits, CheckNamesCount,
                         ::testing::Values(CountCase{0, 0, nullptr}, CountCase{50, 50, nullptr},
                                           CountCase{51, 51, "Weitere 1 nicht vorgesehene Elemente."},
                                           CountCase{60, 51, "Weitere 10 nicht vorgesehene Elemente."}));

// A whole document and the number of findings it must cause; label identifies the case in the
// output.
struct QuietCase {
  const char* label;
  std::string xml;
  std::size_t findings;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.label; }

class CheckNamesWhere : public ::testing::TestWithParam<QuietCase> {};

// Compares just the number of findings, so the cases do not depend on the UI language.
TEST_P(CheckNamesWhere, LooksOnlyAtKnownNamespacesOutsideExtensions) {
  EXPECT_EQ(check(GetParam().xml).size(), GetParam().findings) << GetParam().label;
}

// Several cases turn on one detail. The walk compares the local name "UBLExtensions" alone, so the
// element exempts its content even in "urn:other". An unprefixed Note lands in the invoice
// namespace, whose set holds one name, Invoice. In the BMEcat case ADDRESS is declared and the
// misspelt ADRESS is the single finding.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckNamesWhere,
    ::testing::Values(
        QuietCase{"declared names only", ubl("<cbc:ID>1</cbc:ID><cac:InvoiceLine><cbc:ID>1</cbc:ID></cac:InvoiceLine>"), 0},
        QuietCase{"deep inside UBLExtensions",
                  ubl("<ext:UBLExtensions><ext:UBLExtension><ext:ExtensionContent><cbc:Invented><cac:Nope>x</cac:Nope>"
                      "</cbc:Invented></ext:ExtensionContent></ext:UBLExtension></ext:UBLExtensions>"),
                  0},
        QuietCase{"UBLExtensions in another namespace",
                  ubl("<x:UBLExtensions xmlns:x=\"urn:other\"><cbc:Invented>x</cbc:Invented></x:UBLExtensions>"), 0},
        QuietCase{"a basic element written in the invoice namespace", ubl("<Note>x</Note>"), 1},
        QuietCase{"an element without namespace", "<Invoice><Invented>x</Invented></Invoice>", 0},
        QuietCase{"an unknown namespace", ubl("<u:Invented xmlns:u=\"urn:unknown\">x</u:Invented>"), 0},
        QuietCase{"undeclared openTRANS 2.1 element",
                  "<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\"><INVOICE_HEADER/><FROBNICATE>x</FROBNICATE>"
                  "</INVOICE>",
                  1},
        QuietCase{"the same in another openTRANS version",
                  "<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/1.0\"><FROBNICATE>x</FROBNICATE></INVOICE>", 0},
        QuietCase{"undeclared BMEcat element",
                  "<INVOICE xmlns=\"http://www.opentrans.org/XMLSchema/2.1\" xmlns:bmecat=\"http://www.bmecat.org/bmecat/2005\">"
                  "<bmecat:ADDRESS/><bmecat:ADRESS/></INVOICE>",
                  1},
        QuietCase{"invented elements in a CII document",
                  "<rsm:CrossIndustryInvoice xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\" "
                  "xmlns:ram=\"urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100\">"
                  "<rsm:Invented/><ram:AlsoInvented>x</ram:AlsoInvented></rsm:CrossIndustryInvoice>",
                  0}));

// Invented and ID must both still count as unused after the walk, which gives 2. If CheckNames
// marked what it visits as read, the count would drop and such elements would no longer be listed
// as unused.
TEST(CheckNames, SetsNoReadMarks) {
  xmlx::Result tree;
  check(ubl("<cbc:Invented>x</cbc:Invented><cbc:ID>1</cbc:ID>"), &tree);
  ASSERT_NE(tree.Root, nullptr);
  int unused = 0;
  xmlx::Unused(tree.Root, [&](xmlx::Node*) {
    ++unused;
    return true;
  });
  EXPECT_EQ(unused, 2);
}

// Real documents of the standards bodies declare every element they use; the only invention in
// the corpus is a user-defined extension element of one openTRANS order.
TEST(CheckNames, CorpusDocumentsUseOnlyDeclaredNames) {
  namespace fs = std::filesystem;
  fs::path root = testsupport::CorpusRoot();
  if (!fs::is_directory(root)) GTEST_SKIP() << "corpus folder " << root << " is missing (set BLV_CORPUS)";
  // Keyed by file name without its folder; the paths must come in document order. A file not
  // listed here is expected to give no finding.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"Example_ORDER_Testdistributor_Bestellung.xml", {"/ORDER/ORDER_HEADER/ORDER_INFO/HEADER_UDX/UDX.DROPSHIPMENT"}},
  };
  int files = 0;
  for (const fs::path& path : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml"}))) {
    auto tree = xmlx::Parse(testsupport::ReadFile(path));
    if (!tree) continue;  // files that are no element tree are the tree reader's concern
    std::vector<std::string> paths;
    CheckNames(tree->Root, [&](model::Finding f) { paths.push_back(f.Path); });
    auto it = expected.find(path.filename().string());
    EXPECT_EQ(paths, it == expected.end() ? std::vector<std::string>{} : it->second) << path;
    ++files;
  }
  // Keeps the test from passing on a nearly empty folder; files that fail to parse are not
  // counted.
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace blv::schema
