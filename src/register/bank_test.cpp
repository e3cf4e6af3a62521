/*
 * Records invoices through the fixture and checks the bank status each row gets, then holds that
 * status against what the known list and the confirmation lookup report for the same row. What
 * counts as earlier depends on the clock value now and on the order of the Rec calls, so most
 * tests move now forward between documents, and one leaves it still on purpose. Confirmations and
 * deletions are written as plain SQL, which changes the history behind a row without going through
 * Record.
 */
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

constexpr const char* kOld = "DE89370400440532013000";
constexpr const char* kNew = "DE02120300000000202051";

class BankTest : public RegisterTest {
 protected:
  // Takes a lease of its own for the one query. A failed query is reported as a test failure and
  // returned as an empty list, so the calling test runs on to its own checks.
  std::vector<BankUse> Known(const Entry& row) {
    auto l = ConnOf(*store).Acquire();
    auto k = internal::known(*l, row);
    EXPECT_TRUE(k) << k.error().Message();
    return k ? *k : std::vector<BankUse>{};
  }
  // The values are joined into the SQL text and go into the table by position, so the order has to
  // stay partner, IBAN, time, and an argument must not contain a single quote.
  void Confirm(const char* partner, const char* iban, const char* when = "2026-11-08T09:30:00Z") {
    Exec(std::string("INSERT INTO bank_ok VALUES ('") + partner + "', '" + iban + "', '" + when + "')");
  }
};

TEST_F(BankTest, NewAccountOfAKnownPartnerIsFlagged) {
  auto first = Rec(Invoice("f1", "R-1", "DE123456789", kOld)).Row;
  EXPECT_EQ(first.BankStatus, "");

  now = At("2026-11-09T09:00:00Z");
  // Lower case and spaces disappear when the row is stored, so this is the same account as kOld.
  // An earlier use of the same account leaves the status empty.
  auto second = Rec(Invoice("f2", "R-2", "DE123456789", "de89 3704 0044 0532 0130 00")).Row;
  EXPECT_EQ(second.BankStatus, "");

  now = At("2026-11-10T09:00:00Z");
  auto third = Rec(Invoice("f3", "R-3", "DE123456789", kNew)).Row;
  // Two earlier rows carry an IBAN and neither carries this one; with no entry in bank_ok the
  // result is "neu".
  EXPECT_EQ(third.BankStatus, "neu");
  EXPECT_EQ(Query("SELECT bank_status FROM belege WHERE fingerprint = 'f3'"), "neu");

  auto uses = Known(third);
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].IBAN, "DE89 3704 0044 0532 0130 00");
  // Both spellings fall into one group because the table holds the normalised form.
  EXPECT_EQ(uses[0].Count, 2);
  // This is the latest issue date of the group, not the day of recording, which was the 8th and
  // 9th.
  EXPECT_EQ(uses[0].LastDate, "01.11.2026");
  // GROUP_CONCAT is given no order, so either sequence is accepted.
  EXPECT_TRUE(uses[0].Numbers == "R-1, R-2" || uses[0].Numbers == "R-2, R-1") << uses[0].Numbers;

  nlohmann::ordered_json j = uses[0];
  // 42 characters reach just into the second key, which pins "iban" first and "count" after it.
  EXPECT_EQ(j.dump().substr(0, 42), R"({"iban":"DE89 3704 0044 0532 0130 00","cou)");

  // Recording the first again later: the later documents are not earlier than it.
  now = At("2026-11-11T09:00:00Z");
  // A repeated recording leaves first_seen alone, so f1 is still the oldest row although it is
  // written last.
  EXPECT_EQ(Rec(Invoice("f1", "R-1", "DE123456789", kOld)).Row.BankStatus, "");
  EXPECT_TRUE(Known(first).empty());
  // And the third keeps its status on a new recording.
  EXPECT_EQ(Rec(Invoice("f3", "R-3", "DE123456789", kNew)).Row.BankStatus, "neu");
}

TEST_F(BankTest, DocumentsOfTheSameSecondCountInRecordingOrder) {
  // The clock stands still: ties in first_seen are broken by the row id.
  Rec(Invoice("f1", "R-1", "DE123456789", kOld));
  auto second = Rec(Invoice("f2", "R-2", "DE123456789", kNew)).Row;
  EXPECT_EQ(second.BankStatus, "neu");
  auto first = store->ByFingerprint({}, "f1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(Known(*first).empty());
  EXPECT_EQ(Rec(Invoice("f1", "R-1", "DE123456789", kOld)).Row.BankStatus, "");
}

TEST_F(BankTest, DocumentWithoutPartnerKeyIsNeverChecked) {
  Rec(Invoice("f1", "R-1", "DE123456789", kOld));
  now = At("2026-11-09T09:00:00Z");
  Entry e = Invoice("f2", "R-2", "", kNew);
  e.Seller = "";
  e.PartnerKey = "";
  Rec(Invoice("f3", "R-3", "", kOld));
  EXPECT_EQ(Rec(e).Row.BankStatus, "");
}

TEST_F(BankTest, DocumentWithoutIBANIsNeverChecked) {
  Rec(Invoice("f1", "R-1", "DE123456789", kOld));
  now = At("2026-11-09T09:00:00Z");
  EXPECT_EQ(Rec(Invoice("f2", "R-2", "DE123456789", "")).Row.BankStatus, "");
}

TEST_F(BankTest, ConfirmedAccountIsCheckedOnceItsEarlierUseIsGone) {
  for (bool confirmedPair : {true, false}) {
    SCOPED_TRACE(confirmedPair);
    // Both passes share one store, so the rows and the confirmation of the first pass must go
    // before the second.
    Exec("DELETE FROM belege; DELETE FROM bank_ok");
    now = At("2026-11-08T09:00:00Z");
    Rec(Invoice("f1", "R-1", "DE123456789", kOld));
    now = At("2026-11-09T09:00:00Z");
    auto second = Rec(Invoice("f2", "R-2", "DE123456789", kNew)).Row;
    ASSERT_EQ(second.BankStatus, "neu");
    if (confirmedPair) Confirm("DE123456789", kNew);
    // Without this deletion f2 would count as an earlier use of kNew, and f4 would get an empty
    // status before bank_ok was ever asked.
    Exec("DELETE FROM belege WHERE fingerprint = 'f2'");

    now = At("2026-11-10T09:00:00Z");
    auto fourth = Rec(Invoice("f4", "R-4", "DE123456789", kNew)).Row;
    EXPECT_EQ(fourth.BankStatus, confirmedPair ? "geprueft" : "neu");
  }
}

TEST_F(BankTest, ConfirmationTimeIsShownLocally) {
  Confirm("P", kNew, "2026-11-08T09:30:00Z");
  Confirm("Q", kNew, "kaputt");
  auto l = ConnOf(*store).Acquire();
  // The expected 09:30 equals the stored UTC time, so it holds with a local offset of zero.
  EXPECT_EQ(internal::confirmed(*l, "P", kNew), std::make_pair(std::string("08.11.2026 09:30"), true));
  // The existing row decides the flag; text that is no time stamp is handed back unchanged.
  EXPECT_EQ(internal::confirmed(*l, "Q", kNew), std::make_pair(std::string("kaputt"), true));
  EXPECT_EQ(internal::confirmed(*l, "P", kOld), std::make_pair(std::string(), false));
}

TEST_F(BankTest, LongNumberListIsCut) {
  // Two numbers of 39 and 40 characters join to 81 characters.
  std::string a(39, 'A'), b = "Ä" + std::string(39, 'B');
  Rec(Invoice("f1", a, "DE1", kOld));
  Rec(Invoice("f2", b, "DE1", kOld));
  now = At("2026-11-09T09:00:00Z");
  auto third = Rec(Invoice("f3", "R-3", "DE1", kNew)).Row;
  auto uses = Known(third);
  ASSERT_EQ(uses.size(), 1u);
  std::string full = uses[0].Numbers.starts_with("A") ? a + ", " + b : b + ", " + a;
  EXPECT_EQ(uses[0].Numbers, std::string(CutRunes(full, 80)) + " …");

  // 80 characters stay whole.
  Exec("DELETE FROM belege WHERE fingerprint = 'f1'");
  now = At("2026-11-08T10:00:00Z");
  // The stamp of 10:00 on the 8th lies before that of f3, so this row counts as earlier in spite
  // of its higher id. The joined length is 38 + 2 + 40 = 80.
  Rec(Invoice("f5", std::string(38, 'C'), "DE1", kOld));
  uses = Known(third);
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_FALSE(uses[0].Numbers.ends_with("…")) << uses[0].Numbers;
}

TEST_F(BankTest, StatusAgreesWithTheKnownList) {
  const char* ibans[] = {kOld, kNew, kOld, "", kNew, "NL91ABNA0417164300", kOld};
  for (int i = 0; i < 7; ++i) {
    now = At("2026-11-08T09:00:00Z") + std::chrono::hours(i / 2);  // pairs share a second
    Rec(Invoice("f" + std::to_string(i), "R-" + std::to_string(i), "DE1", ibans[i]));
  }
  // At recording, f4 had f1 as an earlier use of kNew and got an empty status. With f1 gone a new
  // computation gives "neu", which is why the loop calls bankStatus instead of reading the stored
  // column.
  Exec("DELETE FROM belege WHERE fingerprint = 'f1'");
  Confirm("DE1", "NL91ABNA0417164300");
  auto l = ConnOf(*store).Acquire();
  auto st = l->Prepare(std::string(internal::kEntrySelect) + "ORDER BY b.id");
  ASSERT_TRUE(st);
  std::vector<Entry> rows;
  ASSERT_TRUE(st->Each([&](const sql::Stmt& row) { rows.push_back(internal::scan(row)); }));
  for (const Entry& row : rows) {
    auto k = internal::known(*l, row);
    ASSERT_TRUE(k);
    std::string want;
    if (!row.IBAN.empty() && !k->empty()) {
      bool among = false;
      // The list holds IBANs in groups of four, the row holds them without spaces; the comparison
      // needs one form.
      for (const auto& u : *k) among = among || NormIBAN(u.IBAN) == row.IBAN;
      if (!among) want = internal::confirmed(*l, row.PartnerKey, row.IBAN).second ? "geprueft" : "neu";
    }
    auto got = internal::bankStatus(*l, row);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << row.Fingerprint;
  }
}

TEST_F(BankTest, KnownListsNewestAccountsFirst) {
  Rec(Invoice("f1", "R-1", "DE1", kOld));
  now = At("2026-11-09T09:00:00Z");
  Rec(Invoice("f2", "R-2", "DE1", kNew));
  now = At("2026-11-10T09:00:00Z");
  auto third = Rec(Invoice("f3", "R-3", "DE1", "NL91ABNA0417164300")).Row;
  EXPECT_EQ(third.BankStatus, "neu");
  auto uses = Known(third);
  ASSERT_EQ(uses.size(), 2u);
  // Accounts are sorted by their latest first_seen, so the one from the 9th comes before the one
  // from the 8th.
  EXPECT_EQ(NormIBAN(uses[0].IBAN), kNew);
  EXPECT_EQ(NormIBAN(uses[1].IBAN), kOld);
}

}  // namespace
}  // namespace blv::register_::testing
