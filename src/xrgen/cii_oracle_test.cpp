// Everything the CII and UBL writers make is judged by the official rules (one oracle call for all
// files of both syntaxes) and read back by our own reader; forms the checks refuse are shown to be
// rejected by the rules; the two syntaxes of a form read back as the same document.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "check/check.h"
#include "parse/parse.h"
#include "testsupport/document_json.h"
#include "testsupport/form_compare.h"
#include "testsupport/forms.h"
#include "testsupport/oracle.h"
#include "xrgen/invoice.h"
#include "xrgen/proof_rows.h"

namespace blv::xrgen {
namespace {

namespace fs = std::filesystem;
using testsupport::FullForm;
using testsupport::ValidForm;

constexpr uint64_t kDefaultSeed = 20261217;
constexpr int kGenerated = 500;

// The forms every release must write as valid XRechnung.
std::vector<std::pair<std::string, Invoice>> namedForms() {
  std::vector<std::pair<std::string, Invoice>> out;
  auto add = [&](std::string name, Invoice inv) { out.emplace_back(std::move(name), std::move(inv)); };
  add("minimal", ValidForm());
  add("full", FullForm());
  for (const char* means : {"58", "30", "59", "10"}) {
    Invoice inv = ValidForm();
    inv.Payment.Means = means;
    if (std::string(means) == "59") {
      inv.Payment.IBAN = "";
      inv.Payment.MandateRef = "MANDAT-2026-17";
      inv.Payment.CreditorID = "DE98ZZZ09999999999";
      inv.Payment.DebtorIBAN = "DE02120300000000202051";
    }
    if (std::string(means) == "30") inv.Payment.BIC = "COBADEFFXXX";
    add(std::string("means-") + means, inv);
  }
  for (const auto& t : InvoiceTypes()) {
    Invoice inv = ValidForm();
    inv.TypeCode = t.Code;
    if (inv.TypeCode == "384") {
      inv.PrecedingNumber = "RE-2025-099";
      inv.PrecedingDate = "2025-12-30";
    }
    add(std::string("type-") + t.Code, inv);
  }
  {
    Invoice inv = ValidForm();
    inv.Lines = {Line{"Ware", "", "", "3", "C62", "10", "19"}, Line{"Buch", "", "", "2", "C62", "9,99", "7"},
                 Line{"Porto", "", "", "1", "LS", "4,50", "0"}};
    add("standard-19-7-0", inv);
  }
  for (const std::string& mode : TaxModes()) {
    if (mode == "standard") continue;
    Invoice inv = ValidForm();
    inv.TaxMode = mode;
    if (mode == "intra" || mode == "reverse") inv.Buyer.VATID = "ATU12345678";
    if (mode == "intra") inv.Buyer.Country = "AT";
    if (mode == "export") inv.Buyer.Country = "US";
    // "outside" writes no VAT id: the register entry alone identifies the seller.
    if (mode == "outside") inv.Seller.LegalID = "HRB 12345 B";
    if (mode == "exempt") inv.ExemptReason = "Steuerfreie Heilbehandlung nach § 4 Nr. 14 UStG.";
    add("mode-" + mode, inv);
  }
  {
    Invoice inv = ValidForm();
    inv.DueDate = "";
    inv.Payment.Terms = "Zahlbar innerhalb von 30 Tagen netto.";
    inv.Payment.SkontoDays = 14;
    inv.Payment.SkontoPercent = "3";
    add("discount-with-terms", inv);
    inv.Payment.Terms = "";
    add("discount-without-terms", inv);
  }
  {
    Invoice inv = ValidForm();
    inv.Prepaid = "200,00";
    add("prepaid-above-total", inv);
  }
  {
    Invoice inv = ValidForm();
    inv.Lines = {Line{"Gutschrift Rest", "", "", "-1", "C62", "321,50", "19"},
                 Line{"Rücknahme", "", "", "-2,5", "KGM", "0,125", "7"}};
    add("negative-quantities-half-cent", inv);
  }
  {
    Invoice inv = ValidForm();
    int n = 0;
    for (const auto& [ext, mime] : AttachmentTypes()) {
      inv.Attachments.push_back(Attachment{std::to_string(n), "beleg-" + std::to_string(n) + ext, mime,
                                           n % 2 ? "Beschreibung " + std::to_string(n) : "", 5,
                                           std::string("\x00\x01\xFF" "ab", 5)});
      ++n;
    }
    add("attachments-all-types", inv);
  }
  {
    Invoice inv = ValidForm();
    const std::string hostile = "A&B <c> \"d\" 'e'\tf\rg\nh 中文 Ελληνικά 😀 \x01\x0B\xEF\xBF\xBE \xff ]]>";
    inv.Number = "RE<&>\"'1";
    inv.Note = hostile;
    inv.Seller.Name = hostile;
    inv.Seller.Extra = hostile;
    inv.Buyer.Name = hostile;
    inv.Buyer.Street = hostile;
    inv.Lines[0].Name = hostile;
    inv.Lines[0].Description = hostile;
    inv.Payment.Terms = hostile;
    inv.OrderRef = "B&<1>";
    inv.Attachments = {Attachment{"x", "a&b <'\">.pdf", "application/pdf", hostile, 3, "%PD"}};
    add("hostile-characters", inv);
  }
  {
    Invoice inv = ValidForm();
    inv.Lines.clear();
    for (int i = 0; i < 1000; ++i) {
      inv.Lines.push_back(Line{"Position " + std::to_string(i), "", "", std::to_string(1 + i % 7) + ",5", "C62",
                               std::to_string(i % 50) + ",99", i % 3 ? "19" : "7"});
    }
    add("lines-1000", inv);
  }
  {
    Invoice inv = ValidForm();
    inv.ProjectRef = "   ";
    inv.PrecedingNumber = " ";
    inv.PrecedingDate = "2026-01-01";
    add("blank-project-and-preceding-number", inv);
  }
  return out;
}

constexpr const char* kSyntaxes[] = {"cii", "ubl"};

// The form as the form would be written in syntax: Syntax set, so that its checks are those of
// that syntax.
Invoice in(Invoice inv, const std::string& syntax) {
  inv.Syntax = syntax;
  return inv;
}

struct Written {
  std::string group;  // "named", "generated", "proof"
  std::string name;
  std::string syntax;  // "cii" or "ubl"
  Invoice form;
  std::string path;
  const proof::Row* row = nullptr;
  uint64_t seed = 0;
};

class WrittenOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    seed_ = testsupport::FormSeed(kDefaultSeed);
    rows_ = proof::Rows();
    std::string tmpl = (fs::temp_directory_path() / "blv-xrgen-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    auto write = [&](Written w) {
      w.path = (fs::path(dir_) / (w.group + "-" + w.name + "." + w.syntax + ".xml")).string();
      std::ofstream(w.path, std::ios::binary) << (w.syntax == "ubl" ? w.form.UBL() : w.form.CII());
      files_.push_back(std::move(w));
    };
    for (const char* syntax : kSyntaxes) {
      for (auto& [name, inv] : namedForms()) write(Written{"named", name, syntax, in(inv, syntax), "", nullptr, 0});
      for (int k = 0; k < kGenerated; ++k) {
        const uint64_t s = seed_ + static_cast<uint64_t>(k);
        write(Written{"generated", std::to_string(s), syntax, in(testsupport::GenerateForm(s), syntax), "", nullptr, s});
      }
      // A proof row keeps the syntax its change sets: its checks are those of that syntax.
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        Invoice inv = ValidForm();
        rows_[i].change(inv);
        write(Written{"proof", std::to_string(i), syntax, inv, "", &rows_[i]});
      }
    }
    if (!testsupport::OracleMissing().empty()) return;
    std::vector<fs::path> paths;
    for (const Written& w : files_) paths.emplace_back(w.path);
    auto r = testsupport::RunOracle(paths);
    if (r) {
      result_ = std::make_unique<testsupport::OracleResult>(std::move(*r));
    } else {
      runError_ = r.error().Message();
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    files_.clear();
    result_.reset();
  }
  void SetUp() override {
    if (std::string why = testsupport::OracleMissing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(result_) << runError_;
  }

  static inline std::string dir_;
  static inline uint64_t seed_ = 0;
  static inline std::vector<proof::Row> rows_;
  static inline std::vector<Written> files_;
  static inline std::unique_ptr<testsupport::OracleResult> result_;
  static inline std::string runError_;
};

// One test, so that the test runner starts the oracle once: each test is a process of its own.
TEST_F(WrittenOracle, WrittenFormsAreValidXRechnungAndRefusedFormsAreRejected) {
  for (const Written& w : files_) {
    if (w.group == "named") {
      // Named forms: valid, and the official rules find no fault.
      ASSERT_TRUE(w.form.Validate().empty()) << w.name << " " << w.syntax;
      EXPECT_EQ(testsupport::Describe(result_->Failures(w.path)), "") << w.name << " " << w.syntax;
    } else if (w.group == "generated") {
      EXPECT_TRUE(w.form.Validate().empty()) << w.syntax << " form seed " << w.seed;
      EXPECT_EQ(testsupport::Describe(result_->Failures(w.path)), "")
          << w.syntax << " form seed " << w.seed << " (series seed " << seed_ << "; BLV_FORM_SEED=" << seed_
          << " replays)";
    } else if (*w.row->rule && (!*w.row->syntax || w.syntax == w.row->syntax)) {
      // Refused forms, written without the checks: rejected under the rule the row names.
      EXPECT_TRUE(result_->Has(w.path, w.row->rule))
          << w.row->name << " (" << w.syntax << ") not rejected under " << w.row->rule << ":\n"
          << testsupport::Describe(result_->Rows[w.path]);
      EXPECT_FALSE(result_->Failures(w.path).empty()) << w.row->name << " " << w.syntax;
    } else {
      // Near misses pass both.
      EXPECT_EQ(testsupport::Describe(result_->Failures(w.path)), "") << w.row->name << " " << w.syntax;
    }
  }
  // Warnings are allowed; they are listed for the record.
  std::map<std::string, int> count;
  for (const auto& [file, rows] : result_->Rows) {
    for (const auto& r : rows) {
      if (r.Flag == "warning") ++count[r.Rule];
    }
  }
  for (const auto& [rule, n] : count) std::printf("warning %s in %d files\n", rule.c_str(), n);
  std::printf("%s\n", result_->Summary.c_str());
}

std::vector<std::pair<std::string, Invoice>> namedAndGenerated() {
  const uint64_t seed = testsupport::FormSeed(kDefaultSeed);
  std::vector<std::pair<std::string, Invoice>> forms = namedForms();
  for (int k = 0; k < kGenerated; ++k) {
    const uint64_t s = seed + static_cast<uint64_t>(k);
    forms.emplace_back("seed " + std::to_string(s) + " (BLV_FORM_SEED=" + std::to_string(seed) + ")",
                       testsupport::GenerateForm(s));
  }
  return forms;
}

// The written XML of either syntax reads back without error and with every written value.
TEST(WrittenRoundTrip, NamedAndGeneratedFormsReadBackUnchanged) {
  for (const auto& [name, form] : namedAndGenerated()) {
    for (const char* syntax : kSyntaxes) {
      const Invoice inv = in(form, syntax);
      ASSERT_EQ(inv.Validate(), std::vector<Problem>{}) << name << " " << syntax;
      auto doc = parse::Bytes("rechnung.xml", inv.XML());
      ASSERT_TRUE(doc.has_value()) << name << " " << syntax << ": " << doc.error().Message();
      EXPECT_EQ(doc->Syntax, syntax == std::string("ubl") ? "UBL" : "CII") << name;
      check::Run(*doc);
      for (const auto& f : doc->Findings) {
        EXPECT_NE(f.Severity, model::Severity::Error)
            << name << " " << syntax << ": " << f.Rule << " " << f.Message << " " << f.Path;
      }
      std::string diffs;
      for (const auto& d : testsupport::CompareWrittenForm(inv, *doc)) diffs += d + "\n";
      EXPECT_EQ(diffs, "") << name << " " << syntax;
    }
  }
}

// The fields whose reading differs by syntax alone: the syntax and standard names, the XML read,
// the order of the references, the element an attachment came from, the project (CII names it,
// UBL gives its number alone) and the delivery place's name (none in UBL). The round trip
// compares each of them with the form.
void withoutSyntaxFields(model::Document& d) {
  d.Syntax.clear();
  d.Standard.clear();
  d.SourceXML.clear();
  d.ProjectRef.clear();
  std::stable_sort(d.References.begin(), d.References.end(),
            [](const model::LabeledValue& a, const model::LabeledValue& b) { return a.BT < b.BT; });
  for (model::Attachment& a : d.Attachments) a.Source.clear();
  d.Delivery.PartyName.clear();
}

// The CII and UBL of one form read back as the same document but for the syntax-bound fields.
TEST(WrittenTwins, BothSyntaxesOfAFormReadTheSame) {
  for (const auto& [name, form] : namedAndGenerated()) {
    auto cii = parse::Bytes("rechnung.xml", in(form, "cii").CII());
    auto ubl = parse::Bytes("rechnung.xml", in(form, "ubl").UBL());
    ASSERT_TRUE(cii.has_value() && ubl.has_value()) << name;
    withoutSyntaxFields(*cii);
    withoutSyntaxFields(*ubl);
    const auto a = nlohmann::json::parse(testsupport::DocumentJSON(*cii));
    const auto b = nlohmann::json::parse(testsupport::DocumentJSON(*ubl));
    std::string diffs;
    for (const auto& op : nlohmann::json::diff(a, b)) {
      const std::string path = op["path"];
      diffs += op["op"].get<std::string>() + " " + path + ": " +
               (a.contains(nlohmann::json::json_pointer(path)) ? a[nlohmann::json::json_pointer(path)].dump() : "-") +
               " -> " + (op.contains("value") ? op["value"].dump() : "-") + "\n";
    }
    EXPECT_EQ(diffs, "") << name;
  }
}

}  // namespace
}  // namespace blv::xrgen
