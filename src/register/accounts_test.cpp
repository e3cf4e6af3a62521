/*
 * Runs the bank check, the confirmation of accounts, stamp values and manual links against a store
 * from RegisterTest. Most bank tests start with ThirdWithNewAccount(), which gives one partner two
 * documents with an old account and a third with a new one. The tests move the clock in now
 * between steps, since confirmation times are compared exactly. Where the stored form matters,
 * Exec and Query go straight to the tables, past the translation and formatting of the store's
 * methods.
 */
#include <nlohmann/json.hpp>

#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

constexpr const char* kOld = "DE89370400440532013000";
constexpr const char* kNew = "DE02120300000000202051";

class AccountsTest : public RegisterTest {
 protected:
  // Two documents with the old account, then one with a new account.
  Entry ThirdWithNewAccount() {
    Rec(Invoice("f1", "R-1", "DE123456789", kOld));
    now = At("2026-11-09T09:00:00Z");
    // The same account as before in small letters and groups. It must count as the old one, which
    // is why the tests expect a single known account with two documents.
    Rec(Invoice("f2", "R-2", "DE123456789", "de89 3704 0044 0532 0130 00"));
    now = At("2026-11-10T09:00:00Z");
    // Recorded last: the account is "neu" because the partner's earlier documents name a different
    // one.
    return Rec(Invoice("f3", "R-3", "DE123456789", kNew)).Row;
  }
};

TEST_F(AccountsTest, BankCheckOfANewAccountListsTheKnownOnes) {
  Entry third = ThirdWithNewAccount();
  ASSERT_EQ(third.BankStatus, "neu");
  // The empty braces make a stop token without a source, so the call cannot be cancelled.
  auto check = store->Bank({}, third.ID);
  ASSERT_TRUE(check) << check.error().Message();
  ASSERT_TRUE(check->has_value());
  const BankCheck& c = **check;
  EXPECT_EQ(c.Status, "neu");
  EXPECT_EQ(c.IBAN, "DE02 1203 0000 0000 2020 51");
  // The size is asserted before the entry is indexed.
  ASSERT_EQ(c.Known.size(), 1u);
  EXPECT_EQ(c.Known[0].IBAN, "DE89 3704 0044 0532 0130 00");
  EXPECT_EQ(c.Known[0].Count, 2);
  EXPECT_EQ(c.Confirmed, "");

  nlohmann::ordered_json j = c;
  // The whole text is compared to pin the order of the keys and the formats the page receives. The
  // last date is 01.11.2026 although the second document was recorded on 9 November, so it is not
  // the time of recording.
  EXPECT_EQ(j.dump(), R"({"status":"neu","iban":"DE02 1203 0000 0000 2020 51","known":[{"iban":"DE89 3704 0044 0532 0130 00","count":2,"lastDate":"01.11.2026","numbers":"R-1, R-2"}],"confirmed":""})");
}

TEST_F(AccountsTest, BankCheckOfARowWithoutIBANIsNone) {
  auto row = Rec(Invoice("f1", "R-1", "DE123456789", "")).Row;
  auto check = store->Bank({}, row.ID);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check->has_value());
  // No account and no document are told apart: the first gives an empty optional, an unknown id
  // gives an error.
  EXPECT_FALSE(store->Bank({}, 999));
}

TEST_F(AccountsTest, BankCheckWithoutPartnerListsNoOtherDocuments) {
  auto a = Invoice("f1", "R-1", "", kOld);
  // Seller and key are both emptied, so that nothing in the document names a partner.
  a.Seller = "";
  a.PartnerKey = "";
  Rec(a);
  auto b = Invoice("f2", "R-2", "", kNew);
  b.Seller = "";
  b.PartnerKey = "";
  auto row = Rec(b).Row;
  auto check = store->Bank({}, row.ID);
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->has_value());
  EXPECT_TRUE((*check)->Known.empty());
  nlohmann::ordered_json j = **check;
  // With no known accounts the page must still get an empty array and not null.
  EXPECT_TRUE(j["known"].is_array());
}

TEST_F(AccountsTest, ConfirmingMarksThePairAndLogsOnce) {
  Entry third = ThirdWithNewAccount();
  // A second document of the pair that is also "neu".
  now = At("2026-11-11T09:00:00Z");
  Entry fourth = Rec(Invoice("f4", "R-4", "DE123456789", kNew)).Row;
  // The status is forced by SQL, so that the test does not rest on what recording gives a second
  // document with this account.
  Exec("UPDATE belege SET bank_status = 'neu' WHERE id = " + std::to_string(fourth.ID));

  now = At("2026-11-12T10:30:00Z");
  auto confirmed = store->ConfirmBank({}, third.ID);
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_EQ(confirmed->BankStatus, "geprueft");
  EXPECT_EQ(Query("SELECT confirmed FROM bank_ok WHERE iban = '" + std::string(kNew) + "'"), "2026-11-12T10:30:00Z");
  // Only the third document was confirmed, yet the fourth changes too, as it has the same partner
  // and account. The first has the old account and keeps its empty status.
  EXPECT_EQ(Query("SELECT bank_status FROM belege WHERE id = " + std::to_string(fourth.ID)), "geprueft");
  EXPECT_EQ(Query("SELECT bank_status FROM belege WHERE fingerprint = 'f1'"), "");

  auto actions = store->Actions({}, third.ID);
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 1u);
  EXPECT_EQ((*actions)[0].Kind, "bank");
  // Read from the table, because Actions would return the text in the language of the interface.
  EXPECT_EQ(Query("SELECT detail FROM aktionen WHERE kind = 'bank'"),
            "Bankverbindung als geprüft bestätigt: DE02 1203 0000 0000 2020 51");
  // Two documents changed, but only the confirmed one gets a log entry.
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "1");

  auto check = store->Bank({}, third.ID);
  ASSERT_TRUE(check && check->has_value());
  EXPECT_EQ((*check)->Status, "geprueft");
  EXPECT_EQ((*check)->Confirmed, "12.11.2026 10:30");

  // Recording the third document again keeps the mark.
  EXPECT_EQ(Rec(Invoice("f3", "R-3", "DE123456789", kNew)).Row.BankStatus, "geprueft");
  // A fifth document with that account finds it among the earlier ones.
  now = At("2026-11-13T09:00:00Z");
  EXPECT_EQ(Rec(Invoice("f5", "R-5", "DE123456789", kNew)).Row.BankStatus, "");
}

TEST_F(AccountsTest, ConfirmingTwiceUpdatesTheTime) {
  Entry third = ThirdWithNewAccount();
  ASSERT_TRUE(store->ConfirmBank({}, third.ID));
  now = At("2026-11-20T08:00:00Z");
  ASSERT_TRUE(store->ConfirmBank({}, third.ID));
  // Count and time in one text: a second row would show as 2, a time left unchanged as the earlier
  // date.
  EXPECT_EQ(Query("SELECT count(*) || ' ' || confirmed FROM bank_ok"), "1 2026-11-20T08:00:00Z");
}

TEST_F(AccountsTest, ConfirmingWithoutAccountFails) {
  auto noIBAN = Rec(Invoice("f1", "R-1", "DE123456789", "")).Row;
  auto noPartner = Invoice("f2", "R-2", "", kOld);
  noPartner.Seller = "";
  noPartner.PartnerKey = "";
  auto noPartnerRow = Rec(noPartner).Row;
  // One document lacks the account, the other the partner; either gap is enough to refuse.
  for (int64_t id : {noIBAN.ID, noPartnerRow.ID}) {
    auto r = store->ConfirmBank({}, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "der Beleg enthält keine Bankverbindung");
  }
  // The message is made in the language set at the time of the call, so the same failure now reads
  // in English.
  UILang en("en");
  auto r = store->ConfirmBank({}, noIBAN.ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the document contains no bank account");
  // None of the refused calls may leave a confirmation behind.
  EXPECT_EQ(Query("SELECT count(*) FROM bank_ok"), "0");
}

TEST_F(AccountsTest, StampValuesUpTo8192Bytes) {
  auto row = Rec(Invoice("f1", "R-1")).Row;
  // Exactly at the limit and accepted; one byte more is refused.
  std::string exact(8192, 'x');
  ASSERT_TRUE(store->SetStamp({}, row.ID, exact));
  auto tooLong = store->SetStamp({}, row.ID, exact + "y");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Message(), "Stempelwerte zu umfangreich");
  auto got = store->Get({}, row.ID);
  ASSERT_TRUE(got);
  // The refused call must leave the earlier value in place.
  EXPECT_EQ(got->Stamp, exact);
  EXPECT_TRUE(store->SetStamp({}, 999, "{}"));  // unknown id: nothing changes
}

TEST_F(AccountsTest, LinksAreKeptPerFingerprint) {
  // Added out of order on purpose, so that the sorted result below cannot come from the order of
  // insertion.
  ASSERT_TRUE(store->SetLink({}, "f1", "A2", "10", true));
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "2", true));
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "10", true));
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "10", true));  // twice: one row
  ASSERT_TRUE(store->SetLink({}, "f2", "A1", "1", true));
  ASSERT_TRUE(store->SetLink({}, "f1", "A9", "9", false));  // removing a missing link
  auto links = store->Links({}, "f1");
  ASSERT_TRUE(links);
  std::vector<std::pair<std::string, std::string>> got;
  for (const Link& l : *links) got.emplace_back(l.AttKey, l.LineID);
  // Line ids are sorted as text, hence "10" before "2". The link of "f2" must not appear.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"A1", "10"}, {"A1", "2"}, {"A2", "10"}}));
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "2", false));
  links = store->Links({}, "f1");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->size(), 2u);
  // A fingerprint without links gives an empty list, not an error.
  links = store->Links({}, "unknown");
  ASSERT_TRUE(links);
  EXPECT_TRUE(links->empty());
}

}  // namespace
}  // namespace blv::register_::testing
