// Shared set-up of the register tests: a temporary folder, a store on a real file with a
// settable clock, document entries and raw SQL on the store's connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "register/internal.h"
#include "register/register.h"
#include "register/sqlite.h"
#include "testsupport/temp_dir.h"

namespace blv::register_::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("blv-register") {}
};

// Switches the UI language for one test and back to German afterwards.
class UILang {
 public:
  explicit UILang(const char* code) { i18n::SetUI(code); }
  ~UILang() { i18n::SetUI("de"); }
};

// A point in time from its register stamp text.
inline std::chrono::sys_seconds At(const char* stamp) { return *internal::parseRFC3339(stamp); }

// An entry with only a fingerprint.
inline Entry Fp(std::string fingerprint) {
  Entry e;
  e.Fingerprint = std::move(fingerprint);
  return e;
}

// An action of a kind, with target and detail.
inline Action Act(std::string kind, std::string target = {}, std::string detail = {}) {
  Action a;
  a.Kind = std::move(kind);
  a.Target = std::move(target);
  a.Detail = std::move(detail);
  return a;
}

// A store on a real file in a temporary folder; its clock reads `now` and local time is UTC.
class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto s = Open((dir.path() / "rechnungsbuch.db").string());
    ASSERT_TRUE(s) << s.error().Message();
    store = std::move(*s);
    store->Now = [this] { return std::chrono::system_clock::time_point(now.load()); };
  }

  // An invoice of one partner, ready to record.
  static Entry Invoice(std::string fingerprint, std::string number, std::string vat = "DE123456789",
                       std::string iban = "DE89370400440532013000") {
    Entry e;
    e.Fingerprint = std::move(fingerprint);
    e.Kind = "invoice";
    e.KindTitle = "Rechnung";
    e.Standard = "XRechnung 3.0";
    e.Number = std::move(number);
    e.IssueDate = "2026-11-01";
    e.DueDate = "2026-11-30";
    e.Seller = "Beispiel GmbH";
    e.SellerVAT = std::move(vat);
    e.Buyer = "Kunde AG";
    e.Currency = "EUR";
    e.Payable = "1.234,50";
    e.PayableCents = 123450;
    e.Path = "/srv/in/" + e.Number + ".xml";
    e.FileName = e.Number + ".xml";
    e.PayStatus = "offen";
    e.IBAN = std::move(iban);
    e.PartnerKey = PartnerKey(e.SellerVAT, e.Seller);
    e.DocKey = DocKey(e.Kind, e.SellerVAT, e.Seller, e.Number);
    return e;
  }

  Recorded Rec(const Entry& e) {
    auto r = store->Record({}, e);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : Recorded{};
  }

  // Runs a script on the store's connection.
  void Exec(const std::string& sql) {
    auto l = ConnOf(*store).Acquire();
    ASSERT_TRUE(l);
    auto r = l->Exec(sql);
    ASSERT_TRUE(r) << r.error().Message();
  }

  // The first column of the first row of a query, as text.
  std::string Query(const std::string& sql) {
    auto l = ConnOf(*store).Acquire();
    auto st = l->Prepare(sql);
    EXPECT_TRUE(st) << st.error().Message();
    if (!st || !st->Row()) return "<none>";
    return st->Text(0);
  }

  TempDir dir;
  std::unique_ptr<Store> store;
  std::atomic<std::chrono::sys_seconds> now{At("2026-11-08T09:15:00Z")};
};

}  // namespace blv::register_::testing
