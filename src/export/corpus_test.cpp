// The JSON export of every CII, UBL and openTRANS invoice of the shared real-world documents
// (also those carried in PDFs) is valid JSON whose number and amount due equal what the XML
// states, read back here by element path.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/atomic_file.h"
#include "export/export.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "xmlx/xmlx.h"

namespace blv::export_ {
namespace {

namespace fs = std::filesystem;

// One row of test parameters: where a group of documents lies and which file names belong to it.
// The suffixes let two rows share a directory, as the CII and UBL rows of the same test suite do.
struct Set {
  // Ends up in the gtest name, so it must be unique among the rows and hold only letters and
  // digits.
  const char* name;
  fs::path dir;
  bool recursive;
  std::vector<std::string> suffixes;
};

// Number and amount due as the invoice XML states them, by syntax of its root.
struct Stated {
  std::string number;
  // Kept as the text of the XML. Empty makes the test demand that the export has no amount due
  // either.
  std::string payable;
};

// Works from its own element paths instead of the parsed document, so a mistake in the reader
// cannot hide itself here. Returns nullopt for text that does not parse and for an unknown root.
// The values are held as strings of their own, since the tree is gone on return.
std::optional<Stated> stated(std::string_view xml) {
  auto tree = xmlx::Parse(xml);
  if (!tree) return std::nullopt;
  xmlx::Node* root = tree->Root;
  std::string_view local = root->Local();
  if (local == "CrossIndustryInvoice") {
    return Stated{std::string(xmlx::Text(xmlx::Find(root, "ExchangedDocument/ID"))),
                  std::string(xmlx::Text(xmlx::Find(
                      root, "SupplyChainTradeTransaction/ApplicableHeaderTradeSettlement/"
                            "SpecifiedTradeSettlementHeaderMonetarySummation/DuePayableAmount")))};
  }
  // The comparison is case-sensitive, which keeps this openTRANS root apart from the UBL root
  // "Invoice" below.
  if (local == "INVOICE") {
    return Stated{std::string(xmlx::Text(xmlx::Find(root, "INVOICE_HEADER/INVOICE_INFO/INVOICE_ID"))),
                  std::string(xmlx::Text(xmlx::Find(root, "INVOICE_SUMMARY/TOTAL_AMOUNT")))};
  }
  // Both UBL roots hold the number and the amount due at the same paths.
  if (local == "Invoice" || local == "CreditNote") {
    return Stated{std::string(xmlx::Text(xmlx::Child(root, "ID"))),
                  std::string(xmlx::Text(xmlx::Find(root, "LegalMonetaryTotal/PayableAmount")))};
  }
  return std::nullopt;
}

class ExportCorpus : public ::testing::TestWithParam<Set> {};

// Each document goes through parse::File, Build and Write, and the resulting JSON is compared with
// what stated() finds in the XML. A failed ASSERT leaves the function and so ends the whole set,
// while a failed EXPECT lets the next document run.
TEST_P(ExportCorpus, JSONStatesNumberAndAmountDue) {
  const Set& set = GetParam();
  std::vector<fs::path> files =
      testsupport::CorpusFiles(set.dir, set.recursive, testsupport::NameEndsWith(set.suffixes));
  // Without the corpus the test is skipped, not failed.
  if (files.empty()) GTEST_SKIP() << "no documents in " << set.dir << " (set BLV_CORPUS)";
  int checked = 0, unsupported = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    auto doc = parse::File(path.string());
    // Has to come before the ASSERT below, which would turn a reader that is not built in into a
    // failure.
    if (!doc && doc.error().Is(parse::ErrUnsupported())) {
      ++unsupported;  // a syntax whose reader is not built in
      continue;
    }
    ASSERT_TRUE(doc) << doc.error().Message();
    std::string xml = doc->SourceXML;
    // A document that carries no source XML is taken to be the XML file itself.
    if (xml.empty()) {
      auto bytes = ReadFile(path.string());
      ASSERT_TRUE(bytes);
      xml = *bytes;
    }
    auto want = stated(xml);
    ASSERT_TRUE(want) << "no invoice XML";

    std::ostringstream out;
    // A single record is written as an object, which the is_object check below relies on; a list
    // of two would give an array.
    ASSERT_TRUE(Write(out, "json", {Build(*doc)}));
    // accept() reports bad syntax as false, where parse() would throw.
    ASSERT_TRUE(nlohmann::json::accept(out.str())) << "invalid JSON";
    auto j = nlohmann::json::parse(out.str());
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["nummer"], want->number);
    if (want->payable.empty()) {
      EXPECT_FALSE(j["summen"].contains("zahlbetrag"));
    } else {
      ASSERT_TRUE(j["summen"].contains("zahlbetrag"));
      // The texts may differ though the amount is the same, such as 1190.6 and 1190.60, so the
      // decimals are compared.
      auto got = model::ParseDec(j["summen"]["zahlbetrag"].get<std::string>());
      auto stated = model::ParseDec(want->payable);
      ASSERT_TRUE(got && stated);
      EXPECT_EQ(got->Cmp(*stated), 0) << j["summen"]["zahlbetrag"] << " vs " << want->payable;
    }
    ++checked;
  }
  // Reached with zero only when every document was unsupported, because other failures have
  // already left the function.
  if (checked == 0) GTEST_SKIP() << unsupported << " documents of a syntax whose reader is not built in";
  std::cout << set.name << ": " << checked << " exported, " << unsupported << " unsupported\n";
}

std::vector<Set> sets() {
  fs::path root = testsupport::CorpusRoot();
  return {
      {"XRechnungCII", root / "xrechnung-testsuite", true, {"_uncefact.xml"}},
      {"XRechnungUBL", root / "xrechnung-testsuite", true, {"_ubl.xml"}},
      {"ZugferdCII", root / "zugferd-corpus" / "XML-Rechnung" / "CII", false, {".xml"}},
      {"ZugferdUBL", root / "zugferd-corpus" / "XML-Rechnung" / "UBL", false, {".xml"}},
      {"ZugferdPDF", root / "zugferd-corpus" / "XML-Rechnung" / "FX", false, {".pdf"}},
      {"EN16931CII", root / "en16931-examples" / "cii" / "examples", false, {".xml"}},
      {"EN16931UBL", root / "en16931-examples" / "ubl" / "examples", false, {".xml", ".XML"}},
      {"VisualizationCII", root / "visualization-instances", false, {"-uncefact.xml"}},
      {"VisualizationUBL", root / "visualization-instances", false, {"_ubl.xml", "_creditnote.xml"}},
      {"OasisUBL", root / "ubl" / "examples", false, {"Invoice-2.1-Example.xml", "Invoice-2.1-Example-Trivial.xml",
                                                      "CreditNote-2.1-Example.xml"}},
      {"OpenTransInvoices", root / "opentrans" / "samples", false, {"_Rechnung.xml", "minimal_valid_invoice.xml",
                                                                     "minimal_valid_invoice_with_delivery_date.xml"}},
  };
}

// Names each run after its row, for example
// Corpus/ExportCorpus.JSONStatesNumberAndAmountDue/ZugferdPDF, where gtest would otherwise append
// an index.
INSTANTIATE_TEST_SUITE_P(Corpus, ExportCorpus, ::testing::ValuesIn(sets()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blv::export_
