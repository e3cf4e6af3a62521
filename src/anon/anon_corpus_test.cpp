// Anonymised copies of the shared real-world documents (every XML document the readers accept and
// the invoice XML inside each PDF) read like their originals, hold none of the texts that tell who
// traded with whom, and the official rules find nothing in a copy that they did not find in its
// original.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <tuple>

#include "anon/anon.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/text.h"
#include "parse/parse.h"
#include "testsupport/corpus.h"
#include "testsupport/oracle.h"
#include "testsupport/temp_dir.h"
#include "xmlx/xmlx.h"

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
    std::string ids = "item " + l->SellerItemID + " " + l->BuyerItemID + " " + l->StandardItemID;
    for (const std::string& c : l->Classifications) ids += " " + c;
    out.push_back(ids);
  }
  return out;
}

// One text of an original that its copy must not hold.
struct Secret {
  std::string field;
  std::string value;
};

// The texts of d that tell who traded with whom. Values the readers join from several elements
// are also taken apart at the joiners, so each element's text is looked for on its own.
std::vector<Secret> secrets(const model::Document& d) {
  std::vector<Secret> out;
  auto add = [&](const std::string& field, std::string_view value) {
    std::string v(TrimSpace(value));
    bool seen = std::any_of(out.begin(), out.end(), [&](const Secret& s) { return s.field == field && s.value == v; });
    if (!v.empty() && !seen) out.push_back({field, v});
  };
  // An id or address with the reader's " (scheme)" behind it.
  auto addID = [&](const std::string& field, std::string_view value) {
    std::size_t scheme = value.rfind(" (");
    add(field, value.ends_with(")") && scheme != std::string_view::npos ? value.substr(0, scheme) : value);
  };
  auto addParts = [&](const std::string& field, std::string_view value, std::string_view joiner = ", ") {
    add(field, value);
    for (std::size_t at = 0;;) {
      std::size_t next = value.find(joiner, at);
      add(field, value.substr(at, next - at));
      if (next == std::string_view::npos) break;
      at = next + joiner.size();
    }
  };
  const std::pair<const char*, const model::Party*> parties[] = {
      {"seller", &d.Seller}, {"buyer", &d.Buyer}, {"payee", &d.Payee}, {"tax representative", &d.TaxRep}};
  for (const auto& [who, p] : parties) {
    std::string w = who;
    add(w + " name", p->Name);
    add(w + " trading name", p->TradingName);
    for (const std::string& id : p->IDs) addID(w + " id", id);
    add(w + " VAT id", p->VATID);
    add(w + " tax number", p->TaxNumber);
    add(w + " legal id", p->LegalID);
    add(w + " legal text", p->LegalInfo);
    addParts(w + " contact name", p->Contact.Name);
    add(w + " phone", p->Contact.Phone);
    add(w + " e-mail", p->Contact.Email);
    addID(w + " electronic address", p->ElectronicAddr);
  }
  add("buyer reference", d.BuyerReference);
  for (const auto& r : d.References) {
    if (r.BT == "BT-71") addID("delivery location id", r.Value);
  }
  add("IBAN", d.Payment.IBAN);
  add("BIC", d.Payment.BIC);
  add("account holder", d.Payment.AccountName);
  add("debited IBAN", d.Payment.DebitIBAN);
  // The card's number, then its network (not personal) and its holder's name.
  std::string_view card = d.Payment.CardInfo;
  add("payment card number", card.substr(0, card.find(", ")));
  if (std::size_t last = card.rfind(", "); last != std::string_view::npos) {
    add("payment card holder", card.substr(last + 2));
  }
  for (const auto& alt : d.Payment.Alternatives) {
    add("IBAN", alt.IBAN);
    add("BIC", alt.BIC);
    add("account holder", alt.AccountName);
  }
  for (const auto& a : d.Attachments) {
    // The start of the file's Base64, short enough to stand before any line break.
    if (a.Data && a.Data->size() >= 12) add("embedded file " + a.Filename, EncodeBase64(*a.Data).substr(0, 48));
  }
  return out;
}

bool wordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where bytes hold value as a whole word (not next to a letter or digit), or npos: a short id
// inside a longer number or code is another text.
std::size_t wordAt(std::string_view bytes, std::string_view value) {
  for (std::size_t at = bytes.find(value); at != std::string_view::npos; at = bytes.find(value, at + 1)) {
    std::size_t end = at + value.size();
    bool alone = (at == 0 || !wordChar(bytes[at - 1]) || !wordChar(value.front())) &&
                 (end == bytes.size() || !wordChar(bytes[end]) || !wordChar(value.back()));
    if (alone) return at;
  }
  return std::string_view::npos;
}

// Texts an original shares with its copy for a reason other than a leak: the field, why, and the
// files (relative to the corpus folder) where that holds.
struct Allowed {
  const char* field;
  const char* reason;
  std::vector<std::string> files;
};
const std::vector<Allowed> kAllowed = {
    {"buyer contact name", "a placeholder that is the name of the element holding it, and element names stay",
     {"en16931-examples/cii/examples/CII-BR-CO-10-RoundingIssue.xml"}},
    {"buyer reference", "a placeholder of capitals and hyphens, which its shape keeps as it is",
     {"en16931-examples/cii/examples/CII-BR-CO-10-RoundingIssue.xml"}},
    {"buyer reference", "the same text is the document's number, which stays",
     {"en16931-examples/ubl/examples/ubl-tc434-creditnote1.xml",
      "zugferd-corpus/XML-Rechnung/UBL/ubl-tc434-creditnote1.xml"}},
    {"buyer id", "the customer number also stands in the payment reference, which the payment needs",
     {"en16931-examples/cii/examples/CII_example1.xml", "en16931-examples/ubl/examples/guide-example1.xml",
      "en16931-examples/ubl/examples/ubl-tc434-example1.xml", "en16931-examples/ubl/examples/ubl-tc434-example10.xml"}},
    {"buyer id", "the customer number begins the document's number, which stays",
     {"zugferd-corpus/XML-Rechnung/CII/EN16931_ElektronischeAdresse.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_Miete.cii.xml",
      "zugferd-corpus/XML-Rechnung/CII/EN16931_RechnungsUebertragung.cii.xml",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_ElektronischeAdresse.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_Miete.pdf",
      "zugferd-corpus/XML-Rechnung/FX/EN16931_RechnungsUebertragung.pdf",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_ElektronischeAdresse.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_Miete.ubl.xml",
      "zugferd-corpus/XML-Rechnung/UBL/EN16931_RechnungsUebertragung.ubl.xml"}},
    {"buyer id", "the customer number begins the id of a referenced document, which stays",
     {"en16931-examples/cii/examples/huf_example_cii.xml"}},
    {"seller trading name", "the name is also part of a product property's value, which stays",
     {"en16931-examples/cii/examples/CII_example8.xml", "en16931-examples/ubl/examples/ubl-tc434-example8.xml"}},
    {"seller legal id", "the same placeholder number is an item's standard id, which stays",
     {"xrechnung-testsuite/business-cases/standard/03.07a-INVOICE_ubl.xml",
      "xrechnung-testsuite/business-cases/standard/03.07a-INVOICE_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.01_comprehensive_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.01_comprehensive_test_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.02_comprehensive_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.02_comprehensive_test_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.03_comprehensive_test_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cius/01.04_comprehensive_test_ubl.xml",
      "xrechnung-testsuite/technical-cases/cius/01.04_comprehensive_test_uncefact.xml",
      "xrechnung-testsuite/technical-cases/cvd/02.01a-cvd_INVOICE_ubl.xml",
      "xrechnung-testsuite/technical-cases/cvd/02.01a-cvd_INVOICE_uncefact.xml"}},
};

bool allowed(const std::string& file, const std::string& field) {
  return std::any_of(kAllowed.begin(), kAllowed.end(), [&](const Allowed& a) {
    return field == a.field && std::find(a.files.begin(), a.files.end(), file) != a.files.end();
  });
}

// A shared document the readers accept: its path below the corpus folder, its file name and the
// invoice XML it is or holds.
struct CorpusDoc {
  std::string file;
  std::string name;
  std::string xml;
};

// The accepted documents of the corpus; unread counts the files the readers refuse.
std::vector<CorpusDoc> corpusDocs(int& unread) {
  fs::path root = testsupport::CorpusRoot();
  std::vector<CorpusDoc> out;
  unread = 0;
  for (const fs::path& path : testsupport::CorpusFiles(root, true, testsupport::ExtensionIn({".xml", ".pdf"}))) {
    auto original = parse::File(path.string());
    if (!original) {
      ++unread;
      continue;
    }
    CorpusDoc d{fs::relative(path, root).string(), path.filename().string(), original->SourceXML};
    if (d.xml.empty()) {
      auto bytes = ReadFile(path.string());
      if (!bytes) {
        ADD_FAILURE() << d.file << ": " << bytes.error().Message();
        continue;
      }
      d.xml = *bytes;
    }
    out.push_back(std::move(d));
  }
  return out;
}

TEST(AnonCorpus, CopiesHoldNoTextThatTellsWhoTradedWithWhom) {
  int unread = 0;
  auto docs = corpusDocs(unread);
  if (docs.empty()) GTEST_SKIP() << "no shared documents at " << testsupport::CorpusRoot() << " (set BLV_CORPUS)";
  int copies = 0, looked = 0;
  for (const CorpusDoc& d : docs) {
    const std::string& file = d.file;
    auto before = parse::Bytes(d.name, d.xml);
    ASSERT_TRUE(before) << file << ": " << before.error().Message();
    auto copy = XML(d.xml);
    ASSERT_TRUE(copy) << file << ": " << copy.error().Message();
    auto tree = xmlx::Parse(copy->Data);
    ASSERT_TRUE(tree) << file << ": " << tree.error().Message();
    for (const Secret& s : secrets(*before)) {
      if (CutRunes(s.value, 3).size() == s.value.size() || allowed(file, s.field)) continue;  // under 4 characters
      ++looked;
      if (s.field.starts_with("embedded file")) {
        EXPECT_EQ(copy->Data.find(s.value), std::string::npos) << file << ": " << s.field << " is in the copy";
      } else if (std::size_t at = wordAt(copy->Data, s.value); at != std::string_view::npos) {
        std::size_t from = at > 40 ? at - 40 : 0;
        ADD_FAILURE() << file << ": " << s.field << " \"" << s.value << "\" is in the copy, in \""
                      << copy->Data.substr(from, at - from + s.value.size() + 40) << "\"";
      }
    }
    auto after = parse::Bytes(d.name, copy->Data);
    ASSERT_TRUE(after) << file << ": " << after.error().Message();
    for (const auto& a : after->Attachments) {
      if (a.Data && !a.Data->empty()) {  // an empty file stays empty
        EXPECT_EQ(*a.Data, "Anhang entfernt\n") << file << ": embedded file " << a.Filename;
      }
    }
    ++copies;
  }
  std::cout << copies << " copies searched for " << looked << " texts of their originals\n";
}

TEST(AnonCorpus, CopiesReadLikeTheirOriginals) {
  int unread = 0;
  auto docs = corpusDocs(unread);
  if (docs.empty()) GTEST_SKIP() << "no shared documents at " << testsupport::CorpusRoot() << " (set BLV_CORPUS)";
  int copies = 0;
  for (const CorpusDoc& d : docs) {
    SCOPED_TRACE(d.file);
    auto before = parse::Bytes(d.name, d.xml);
    ASSERT_TRUE(before) << before.error().Message();

    auto copy = XML(d.xml);
    ASSERT_TRUE(copy) << copy.error().Message();
    EXPECT_GT(copy->Replaced, 0);
    auto after = parse::Bytes(d.name, copy->Data);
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
  // The findings of file, each with whether it points into an embedded file, whose content, type
  // and name the copy replaces.
  auto keys = [&](const std::string& file) {
    std::map<Key, bool> s;
    if (auto it = report->Rows.find(file); it != report->Rows.end()) {
      for (const auto& r : it->second) {
        bool inFile = r.Location.find("AttachmentBinaryObject") != std::string::npos ||
                      r.Location.find("EmbeddedDocumentBinaryObject") != std::string::npos;
        auto [at, added] = s.try_emplace({r.Check, r.Flag, r.Rule}, inFile);
        if (!added) at->second = at->second && inFile;
      }
    }
    return s;
  };
  int vanished = 0;
  for (const auto& [copy, original] : originalOf) {
    SCOPED_TRACE(copy);
    std::map<Key, bool> was = keys(original), is = keys(copy);
    for (const auto& [k, inFile] : is) {
      EXPECT_NE(std::get<0>(k), "xml") << "copy not well-formed";
      EXPECT_TRUE(was.contains(k)) << "new in the copy: " << std::get<0>(k) << " " << std::get<1>(k) << " "
                                   << std::get<2>(k);
    }
    for (const auto& [k, inFile] : was) {
      if (is.contains(k)) continue;
      ++vanished;
      EXPECT_TRUE(inFile) << "gone in the copy: " << std::get<0>(k) << " " << std::get<1>(k) << " " << std::get<2>(k);
    }
  }
  std::cout << report->Summary << "\n" << vanished << " findings of originals in embedded files gone in their copies\n";
}

}  // namespace
}  // namespace blv::anon
