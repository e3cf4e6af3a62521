/*
 * Checks how review status, payment status and the action log of a register row move together. The
 * store tests record a document with Rec, change it through SetStatus, SetPayment or LogAction,
 * and compare the returned row with the log entries read back newest first. Two parameterized
 * tables hold the coupling rules, one for each direction, and single tests cover trimming, bad
 * input, racing writers and the length of the list. The ActionText tests need no store and call
 * the display translation directly. Texts are expected in German unless a UILang object is in
 * scope.
 */
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.h"
#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

// "kind: detail" of the row's actions, newest first, as shown in German.
std::vector<std::string> Log(Store& s, int64_t id) {
  std::vector<std::string> out;
  auto a = s.Actions({}, id);
  // ASSERT macros return without a value and cannot stand in a function that returns one. The
  // failed expectation marks the test, and the check below keeps an error from being dereferenced,
  // so the caller gets an empty list.
  EXPECT_TRUE(a) << a.error().Message();
  if (a) {
    for (const auto& x : *a) out.push_back(x.Kind + ": " + x.Detail);
  }
  return out;
}

using Lines = std::vector<std::string>;

// ---- review status ----

struct StatusCase {
  const char* kind;
  // Payment status before the call; it may be empty but not null, since PrintTo reads its first
  // byte.
  const char* pay;
  const char* status;
  const char* wantPay;
  // Expected detail without the "status: " that the test puts in front. The payment part is there
  // only when the payment status changes too.
  const char* wantDetail;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter; an empty payment status is printed as "-".
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.kind << " " << (*c.pay ? c.pay : "-") << " -> " << c.status;
}

class SetStatusTest : public RegisterTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SetStatusTest, PaymentFollowsForInvoicesAndCreditNotes) {
  const StatusCase& c = GetParam();
  // Kind and payment status are set before recording, so the starting state adds no action and the
  // log holds just the entry made by SetStatus.
  Entry e = Invoice("f1", "R-1");
  e.Kind = c.kind;
  e.PayStatus = c.pay;
  auto id = Rec(e).Row.ID;
  auto r = store->SetStatus({}, id, c.status, "");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status, c.status);
  EXPECT_EQ(r->PayStatus, c.wantPay);
  // A payment status that follows is reported inside the one status entry; a separate "zahlung"
  // entry would make this comparison fail.
  EXPECT_EQ(Log(*store, id), Lines{std::string("status: ") + c.wantDetail});
}

// Rejecting an invoice or credit note turns an open, empty, direct debit or disputed payment into
// "entfaellt", while "bezahlt", "teilbezahlt" and "verrechnet" stay. Going from "entfaellt" to
// "freigegeben" or "pruefung" opens the payment again: a credit note set to "pruefung" ends with
// "offen". Quotations and despatch notes keep their payment status in both directions.
INSTANTIATE_TEST_SUITE_P(
    Register, SetStatusTest,
    ::testing::Values(
        StatusCase{"invoice", "offen", "abgelehnt", "entfaellt", "Status: Abgelehnt, Zahlung: Entfällt (abgelehnt)"},
        StatusCase{"invoice", "", "abgelehnt", "entfaellt", "Status: Abgelehnt, Zahlung: Entfällt (abgelehnt)"},
        StatusCase{"invoice", "lastschrift", "abgelehnt", "entfaellt",
                   "Status: Abgelehnt, Zahlung: Entfällt (abgelehnt)"},
        StatusCase{"creditnote", "strittig", "abgelehnt", "entfaellt",
                   "Status: Abgelehnt, Zahlung: Entfällt (abgelehnt)"},
        StatusCase{"invoice", "entfaellt", "abgelehnt", "entfaellt", "Status: Abgelehnt"},
        StatusCase{"invoice", "bezahlt", "abgelehnt", "bezahlt", "Status: Abgelehnt"},
        StatusCase{"creditnote", "teilbezahlt", "abgelehnt", "teilbezahlt", "Status: Abgelehnt"},
        StatusCase{"invoice", "verrechnet", "abgelehnt", "verrechnet", "Status: Abgelehnt"},
        StatusCase{"invoice", "entfaellt", "freigegeben", "offen", "Status: Freigegeben, Zahlung: Offen"},
        StatusCase{"creditnote", "entfaellt", "pruefung", "offen", "Status: In Prüfung, Zahlung: Offen"},
        StatusCase{"invoice", "offen", "abgelegt", "offen", "Status: Erledigt / abgelegt"},
        StatusCase{"invoice", "strittig", "freigegeben", "strittig", "Status: Freigegeben"},
        StatusCase{"quotation", "offen", "abgelehnt", "offen", "Status: Abgelehnt"},
        StatusCase{"despatch", "", "abgelehnt", "", "Status: Abgelehnt"},
        StatusCase{"quotation", "entfaellt", "freigegeben", "entfaellt", "Status: Freigegeben"}));

// The row already has the status "neu", so only the note changes and no action is written. Spaces
// and the line break are trimmed from both ends of the note.
TEST_F(RegisterTest, NoteAloneLogsNothing) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  auto r = store->SetStatus({}, id, "neu", "  Rückfrage beim Lieferanten \n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Note, "Rückfrage beim Lieferanten");
  EXPECT_TRUE(Log(*store, id).empty());
}

TEST_F(RegisterTest, LongNoteIsCutAfterTrimming) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  std::string body;
  // Alternating one-byte and two-byte characters give 2500 characters in 3750 bytes, so a limit
  // applied to bytes would give another result than one applied to characters.
  for (int i = 0; i < 2500; ++i) body += i % 2 ? "ü" : "x";
  // If the cut came before the trimming, the three leading spaces would use up part of the limit
  // and the note would end too early.
  auto r = store->SetStatus({}, id, "pruefung", "   " + body + "   ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Note, CutRunes(body, 2000));
  EXPECT_EQ(CutRunes(r->Note, 3000).size(), r->Note.size());
}

TEST_F(RegisterTest, StatusErrorsChangeNothing) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // "bezahlt" is a payment status and not a review status, so it is refused here although
  // SetPayment accepts it.
  auto bad = store->SetStatus({}, id, "bezahlt", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unbekannter Status \"bezahlt\"");
  auto missing = store->SetStatus({}, id + 1, "abgelehnt", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(i18n::ErrNotFound()));
  auto r = store->Get({}, id);
  EXPECT_EQ(r->Status, "neu");
  EXPECT_EQ(r->Note, "");
  // Counts the whole table, so an action written for the missing id would show up as well; Log
  // reads only one row's actions.
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "0");
}

// ---- payment status ----

struct PaymentCase {
  const char* status;
  const char* pay;
  // Review status after the payment change; when it equals the starting status, no status entry is
  // expected in the log.
  const char* wantStatus;
};

void PrintTo(const PaymentCase& c, std::ostream* os) { *os << c.status << " + " << (*c.pay ? c.pay : "-"); }

class SetPaymentTest : public RegisterTest, public ::testing::WithParamInterface<PaymentCase> {};

// Unlike the payment status in SetStatusTest, the review status follows for a quotation just as
// for an invoice, so both kinds run through the same table.
TEST_P(SetPaymentTest, ReviewStatusFollowsForEveryKind) {
  const PaymentCase& c = GetParam();
  for (const char* kind : {"invoice", "quotation"}) {
    SCOPED_TRACE(kind);
    Entry e = Invoice(std::string("f-") + kind, "R-1");
    e.Kind = kind;
    auto id = Rec(e).Row.ID;
    // Set by SQL because SetStatus would log an action of its own and could change the payment
    // status too.
    Exec(std::string("UPDATE belege SET status = '") + c.status + "' WHERE id = " + std::to_string(id));
    auto r = store->SetPayment({}, id, c.pay, "", "");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->PayStatus, c.pay);
    EXPECT_EQ(r->Status, c.wantStatus);
    // The payment entry is expected first, because the list is newest first and the payment is
    // inserted after the status that follows from it.
    Lines want{std::string("zahlung: ") + internal::payStatusDE(c.pay)};
    // The string_view makes this compare the text; two plain char pointers would be compared by
    // address.
    if (std::string_view(c.status) != c.wantStatus) {
      want.push_back("status: Status: " + internal::statusDE(c.wantStatus) + " (wegen Zahlung)");
    }
    EXPECT_EQ(Log(*store, id), want);
  }
}

// "bezahlt", "lastschrift" and "verrechnet" approve, "strittig" sends the row back to review, and
// "entfaellt" rejects. "offen" and "teilbezahlt" only bring a rejected row back to "pruefung", and
// an empty payment status changes nothing. A filed row ("abgelegt") stays filed on part payment,
// payment or dispute, but "entfaellt" still turns it into a rejected one.
INSTANTIATE_TEST_SUITE_P(Register, SetPaymentTest,
                         ::testing::Values(PaymentCase{"abgelehnt", "", "abgelehnt"},
                                           PaymentCase{"neu", "", "neu"},
                                           PaymentCase{"abgelehnt", "offen", "pruefung"},
                                           PaymentCase{"neu", "offen", "neu"},
                                           PaymentCase{"freigegeben", "offen", "freigegeben"},
                                           PaymentCase{"abgelehnt", "teilbezahlt", "pruefung"},
                                           PaymentCase{"abgelegt", "teilbezahlt", "abgelegt"},
                                           PaymentCase{"neu", "bezahlt", "freigegeben"},
                                           PaymentCase{"pruefung", "lastschrift", "freigegeben"},
                                           PaymentCase{"abgelehnt", "verrechnet", "freigegeben"},
                                           PaymentCase{"abgelegt", "bezahlt", "abgelegt"},
                                           PaymentCase{"freigegeben", "bezahlt", "freigegeben"},
                                           PaymentCase{"freigegeben", "strittig", "pruefung"},
                                           PaymentCase{"neu", "strittig", "pruefung"},
                                           PaymentCase{"abgelehnt", "strittig", "pruefung"},
                                           PaymentCase{"abgelegt", "strittig", "abgelegt"},
                                           PaymentCase{"abgelegt", "entfaellt", "abgelehnt"},
                                           PaymentCase{"neu", "entfaellt", "abgelehnt"},
                                           PaymentCase{"abgelehnt", "entfaellt", "abgelehnt"}));

TEST_F(RegisterTest, PaymentWithDateAndAmountReleasesTheInvoice) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // Date and amount arrive with spaces around them and are stored trimmed. The amount stays free
  // text, with its separators and currency as typed.
  auto r = store->SetPayment({}, id, "bezahlt", " 2026-11-20 ", " 1.234,50 EUR ");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status, "freigegeben");
  EXPECT_EQ(r->PaidDate, "2026-11-20");
  EXPECT_EQ(r->PaidAmount, "1.234,50 EUR");
  // Both actions share the second: the later-inserted payment comes first.
  EXPECT_EQ(Log(*store, id), (Lines{"zahlung: Bezahlt am 20.11.2026, 1.234,50 EUR",
                                    "status: Status: Freigegeben (wegen Zahlung)"}));
  EXPECT_EQ(Query("SELECT detail FROM aktionen WHERE kind = 'zahlung'"), "Bezahlt am 20.11.2026, 1.234,50 EUR");

  // The stored detail stays German. The same two rows read under an English UILang come back
  // translated, so translation happens on reading and the amount keeps its German number format.
  UILang en("en");
  EXPECT_EQ(Log(*store, id), (Lines{"zahlung: Paid on 20 Nov 2026, 1.234,50 EUR",
                                    "status: Status: Approved (because of payment)"}));
}

TEST_F(RegisterTest, DateAndAmountAreKeptOnlyForPayments) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // An open payment has no payment date or amount, so the values passed in are dropped from the
  // row and from the log text.
  auto r = store->SetPayment({}, id, "offen", "2026-11-20", "100,00");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PaidDate, "");
  EXPECT_EQ(r->PaidAmount, "");
  EXPECT_EQ(Log(*store, id), Lines{"zahlung: Offen"});

  // A part payment may have an amount without a date; the detail then leaves out the "am" part and
  // goes straight on to the amount.
  r = store->SetPayment({}, id, "teilbezahlt", "", "50,00");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->PaidAmount, "50,00");
  EXPECT_EQ(Log(*store, id).front(), "zahlung: Teilweise bezahlt, 50,00");
}

// The invoice is already "offen" after recording, yet both calls are logged. SetStatus differs: an
// unchanged review status leaves no entry.
TEST_F(RegisterTest, SamePaymentStatusLogsAgain) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  ASSERT_TRUE(store->SetPayment({}, id, "offen", "", ""));
  ASSERT_TRUE(store->SetPayment({}, id, "offen", "", ""));
  EXPECT_EQ(Log(*store, id), (Lines{"zahlung: Offen", "zahlung: Offen"}));
}

TEST_F(RegisterTest, PaymentErrorsChangeNothing) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  struct Case {
    const char* pay;
    const char* date;
    const char* message;
  };
  // The date must be in year-month-day form and exist in the calendar: 2026-02-30 has the right
  // form but is refused. The message quotes the date after trimming.
  const Case cases[] = {
      {"erledigt", "", "unbekannter Zahlungsstatus \"erledigt\""},
      {"bezahlt", " 20.11.2026 ", "Zahlungsdatum \"20.11.2026\" ist ungültig"},
      {"bezahlt", "2026-02-30", "Zahlungsdatum \"2026-02-30\" ist ungültig"},
  };
  for (const auto& c : cases) {
    auto r = store->SetPayment({}, id, c.pay, c.date, "1,00");
    ASSERT_FALSE(r) << c.pay;
    EXPECT_EQ(r.error().Message(), c.message);
  }
  auto missing = store->SetPayment({}, id + 1, "bezahlt", "", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(i18n::ErrNotFound()));
  EXPECT_EQ(store->Get({}, id)->PayStatus, "offen");
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "0");

  // Error texts follow the interface language at the time of the call.
  UILang en("en");
  EXPECT_EQ(store->SetPayment({}, id, "x", "", "").error().Message(), "unknown payment status \"x\"");
}

TEST_F(RegisterTest, ConcurrentStatusAndPaymentLoseNoUpdate) {
  // A second handle on the same file, as a second process would have.
  auto other = Open((dir.path() / "rechnungsbuch.db").string());
  ASSERT_TRUE(other);
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  for (int round = 0; round < 30; ++round) {
    // Puts the row back to the same start for each round, without adding actions.
    Exec("UPDATE belege SET status = 'neu', pay_status = 'offen' WHERE id = " + std::to_string(id));
    // Both threads wait here until the other has arrived, so the two writes overlap as much as
    // possible. The latch is captured by reference and must outlive the thread, which the join
    // ensures.
    std::latch go(2);
    std::thread t([&] {
      go.arrive_and_wait();
      EXPECT_TRUE(store->SetStatus({}, id, "abgelehnt", ""));
    });
    go.arrive_and_wait();
    EXPECT_TRUE((*other)->SetPayment({}, id, "bezahlt", "", ""));
    // If the rejection comes first, the payment overwrites "entfaellt". If it comes second, it
    // must see "bezahlt" and leave it. A SetStatus that read "offen" before the payment and wrote
    // afterwards would leave "entfaellt". The final review status may depend on the order and is
    // not compared.
    t.join();
    // Either order keeps the payment: rejecting a paid invoice leaves its payment status.
    EXPECT_EQ(store->Get({}, id)->PayStatus, "bezahlt") << "round " << round;
  }
}

// ---- action log ----

TEST_F(RegisterTest, ActionListIsCappedNewestFirst) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // Actions 248 and 249 both get 09:00 plus 124 minutes, which is 11:04, so their order can only
  // come from the order of insertion. With 200 entries kept out of 250, the last one is number 50.
  for (int i = 0; i < 250; ++i) {
    Action a = Act("pdf", "/out/" + std::to_string(i) + ".pdf");
    a.Time = At("2026-11-08T09:00:00Z") + std::chrono::minutes(i / 2);  // pairs share a time
    ASSERT_TRUE(store->LogAction({}, id, a));
  }
  auto list = store->Actions({}, id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ((*list)[0].Target, "/out/249.pdf");
  EXPECT_EQ((*list)[1].Target, "/out/248.pdf");
  EXPECT_EQ((*list)[199].Target, "/out/50.pdf");
  EXPECT_EQ((*list)[0].Time, At("2026-11-08T11:04:00Z"));
  EXPECT_EQ((*list)[0].When, "08.11.2026 11:04");
  EXPECT_TRUE((*list)[0].OK);
}

TEST_F(RegisterTest, LoggedActionKeepsItsFieldsAndDefaultsToNow) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  Action a = Act("mail", "a@example.org", "PDF · an Thunderbird übergeben");
  a.OK = false;
  a.Error = "Verbindung abgelehnt";
  // ID and When are not taken from the caller: the row gets its own ID, and When is worked out
  // from the stored time.
  a.ID = 999;
  a.When = "ignoriert";
  ASSERT_TRUE(store->LogAction({}, id, a));
  EXPECT_EQ(Query("SELECT ts || '|' || ok || '|' || error FROM aktionen"),
            "2026-11-08T09:15:00Z|0|Verbindung abgelehnt");
  auto list = store->Actions({}, id);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_NE((*list)[0].ID, 999);
  EXPECT_FALSE((*list)[0].OK);

  // ordered_json keeps the keys in the order they were added, whereas the plain json type sorts
  // them, so this also fixes the field order.
  nlohmann::ordered_json j = (*list)[0];
  EXPECT_EQ(j.dump(),
            R"({"id":1,"time":"2026-11-08T09:15:00Z","when":"08.11.2026 09:15","kind":"mail",)"
            R"("target":"a@example.org","detail":"PDF · an Thunderbird übergeben","ok":false,)"
            R"("error":"Verbindung abgelehnt"})");
}

struct TextCase {
  const char* kind;
  const char* target;
  const char* detail;
  const char* wantTarget;
  const char* wantDetail;
};

TEST(ActionText, EnglishDisplayForms) {
  UILang en("en");
  // The kind decides which patterns apply, and text that doesn't fit comes back unchanged. "3
  // Exemplare" is translated but "viele Exemplare" is not, and "Status: Neu" stays German under
  // the kind "pdf". An unreadable date is kept behind a translated status, while an unknown
  // payment status such as "Storniert" leaves the whole text alone, even with a valid date.
  const TextCase cases[] = {
      {"bank", "", "Bankverbindung als geprüft bestätigt: DE89 3704 0044 0532 0130 00", "",
       "Bank details confirmed as checked: DE89 3704 0044 0532 0130 00"},
      {"bank", "", "etwas anderes", "", "etwas anderes"},
      {"mail", "a@example.org", "Original + PDF · an Thunderbird übergeben", "a@example.org",
       "Original + PDF · handed over to Thunderbird"},
      {"mail", "Thunderbird", "PDF", "Thunderbird", "PDF"},
      {"druck", "Standarddrucker", "3 Exemplare", "Default printer", "3 copies"},
      {"druck", "Büro-Laser", "", "Büro-Laser", ""},
      {"druck", "Büro-Laser", "viele Exemplare", "Büro-Laser", "viele Exemplare"},
      {"status", "", "Status: Abgelehnt, Zahlung: Entfällt (abgelehnt)", "",
       "Status: Rejected, payment: Not applicable (rejected)"},
      {"status", "", "Status: Freigegeben (wegen Zahlung)", "", "Status: Approved (because of payment)"},
      {"status", "", "Status: In Prüfung", "", "Status: Under review"},
      {"status", "", "Status: archiv", "", "Status: archiv"},
      {"status", "", "Neu", "", "Neu"},
      {"zahlung", "", "Bezahlt am 20.11.2026, 1.234,50", "", "Paid on 20 Nov 2026, 1.234,50"},
      {"zahlung", "", "Bezahlt am 20.11.2026", "", "Paid on 20 Nov 2026"},
      {"zahlung", "", "Teilweise bezahlt, 50,00", "", "Partly paid, 50,00"},
      {"zahlung", "", "Teilweise bezahlt am gestern", "", "Partly paid on gestern"},
      {"zahlung", "", "nicht erfasst", "", "not recorded"},
      {"zahlung", "", "Storniert am 20.11.2026", "", "Storniert am 20.11.2026"},
      {"pdf", "/out/a.pdf", "Status: Neu", "/out/a.pdf", "Status: Neu"},
      {"eingang", "lieferant@example.org", "Ihre Rechnung", "lieferant@example.org", "Ihre Rechnung"},
  };
  for (const auto& c : cases) {
    auto [t, d] = internal::actionText(c.kind, c.target, c.detail);
    EXPECT_EQ(t, c.wantTarget) << c.kind << " " << c.detail;
    EXPECT_EQ(d, c.wantDetail) << c.kind << " " << c.detail;
  }
}

// With no UILang set the language is German, and target and detail both pass through as stored.
TEST(ActionText, GermanKeepsTheStoredText) {
  const TextCase cases[] = {
      {"zahlung", "", "Bezahlt am 20.11.2026, 1.234,50", "", "Bezahlt am 20.11.2026, 1.234,50"},
      {"status", "", "Status: Abgelehnt, Zahlung: Offen", "", "Status: Abgelehnt, Zahlung: Offen"},
      {"druck", "Standarddrucker", "2 Exemplare", "Standarddrucker", "2 Exemplare"},
  };
  for (const auto& c : cases) {
    auto [t, d] = internal::actionText(c.kind, c.target, c.detail);
    EXPECT_EQ(t, c.wantTarget);
    EXPECT_EQ(d, c.wantDetail);
  }
}

}  // namespace
}  // namespace blv::register_::testing
