// Shared set-up of the core's tests: a temporary folder, a core over a real settings store and a
// real register file with the fixed test clock, and invoices derived from the rich CII fixture.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "register/register.h"
#include "settings/store.h"
#include "testsupport/doc_builder.h"
#include "testsupport/temp_dir.h"

namespace blv::app::testing {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("blv-app") {}
};

// The rich CII invoice (bank transfer, seller "Müller & Söhne Haustechnik GmbH", DE123456789,
// number RE-2024-0815, IBAN DE02120300000000202051).
inline std::string RichInvoice() { return ReadText(fs::path(BLV_TESTDATA_DIR) / "cii/rich_invoice.xml"); }

// text with each (from, to) replaced once; fails the test when from is missing.
inline std::string Derive(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  for (const auto& [from, to] : edits) {
    std::size_t pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
  }
  return text;
}

// Variants of the rich invoice.
inline std::string DirectDebitInvoice() {
  return Derive(RichInvoice(), {{"<ram:TypeCode>58</ram:TypeCode>", "<ram:TypeCode>59</ram:TypeCode>"},
                                {"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>RE-2024-0816</ram:ID>"}});
}
inline std::string CreditNote() {
  return Derive(RichInvoice(), {{"<ram:TypeCode>380</ram:TypeCode>", "<ram:TypeCode>381</ram:TypeCode>"},
                                {"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>GS-2024-0001</ram:ID>"}});
}
inline std::string CorrectedInvoice() {
  return Derive(RichInvoice(), {{"<ram:TypeCode>380</ram:TypeCode>", "<ram:TypeCode>384</ram:TypeCode>"},
                                {"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>RE-2024-0817</ram:ID>"}});
}
// The same seller with another bank account: the register marks it "neu".
inline std::string OtherAccountInvoice() {
  return Derive(RichInvoice(), {{"DE02120300000000202051", "DE89370400440532013000"},
                                {"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>RE-2024-0900</ram:ID>"}});
}
// Another file with the rich invoice's seller and number: a duplicate.
inline std::string SameNumberInvoice() { return RichInvoice() + "\n<!-- zweite Zustellung -->\n"; }

// A second seller (another VAT id and name) with two accounts, for bank checks of other partners.
inline std::string OtherSeller(const std::string& number, const std::string& iban) {
  return Derive(RichInvoice(), {{"DE123456789", "DE555555555"},
                                {"Müller &amp; Söhne Haustechnik GmbH</ram:Name>", "Schmidt Bau KG</ram:Name>"},
                                {"DE02120300000000202051", iban},
                                {"<ram:ID>RE-2024-0815</ram:ID>", "<ram:ID>" + number + "</ram:ID>"}});
}

struct Options {
  bool withRegister = true;
  std::string language = "de";
};

// A core over a settings store without file (language and register switch set) with the fixed
// clock, and a register file in the temporary folder.
class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }

  void make(const Options& o) {
    store = settings::Store::Open("").first;
    setLanguage(o.language);
    core = New(store);
    core->Now = testsupport::FixedNow;
    if (o.withRegister) {
      auto r = register_::Open(dir / "rechnungsbuch.db");
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      core->Register = std::move(*r);
    }
  }
  void TearDown() override {
    if (core && core->Register) (void)core->Register->Close();
    core.reset();
    // Back to German for the next test.
    settings::Store::Open("").first->Get();
  }

  void setLanguage(const std::string& lang) {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.Language = lang; }).has_value());
    store->Get();
  }
  void setRegister(bool on) {
    ASSERT_TRUE(store->Update([&](settings::Settings& s) { s.Register = on; }).has_value());
  }

  // Writes content to a file of the temporary folder and returns its path.
  std::string put(const std::string& name, const std::string& content) {
    std::string p = dir / name;
    fs::create_directories(fs::path(p).parent_path());
    WriteText(p, content);
    return p;
  }

  // Writes content to a file of the temporary folder, opens it and returns its id ("" on failure).
  std::string openFile(const std::string& name, const std::string& content) {
    auto info = core->Open(put(name, content));
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().Message());
    return info ? info->ID : "";
  }
  // The register actions of an open document, oldest first.
  std::vector<register_::Action> actionsOf(const std::string& id) {
    auto e = core->get(id);
    if (!e || !e->reg) return {};
    auto a = core->Register->Actions({}, e->reg->ID);
    if (!a) return {};
    return std::vector<register_::Action>(a->rbegin(), a->rend());
  }

  TempDir dir;
  std::shared_ptr<settings::Store> store;
  std::shared_ptr<Core> core;
};

}  // namespace blv::app::testing
