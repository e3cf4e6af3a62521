/*
 * Checks how rows are recorded and read: what a second recording keeps or replaces, which rows
 * come back as duplicates, and how stored text becomes display fields. The tests record through
 * the fixture's Rec, move its clock now where a different stamp matters, and look at the returned
 * row or fetch it again. Exec plants values such as unreadable stamps, and Query looks at the
 * table itself, past the conversions done on reading. Since language and file system are consulted
 * at each read, tests that change either of them read the row afresh afterwards.
 */
#include <fstream>
#include <nlohmann/json.hpp>

#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

using Rows = std::vector<Entry>;

std::vector<int64_t> IDs(const Rows& rows) {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

TEST_F(RegisterTest, RecordingTwiceCountsTheOpeningAndKeepsStatuses) {
  Entry e = Invoice("f1", "R-1");
  auto first = Rec(e);
  EXPECT_EQ(first.Row.OpenCount, 1);
  EXPECT_EQ(first.Row.Status, "neu");
  EXPECT_EQ(first.Row.PayStatus, "offen");

  now = At("2026-11-09T10:00:00Z");
  e.PayStatus = "lastschrift";  // ignored for an existing row
  e.Payable = "99,00";
  e.Buyer = "";
  // The fingerprint is unchanged, so this call runs into the conflict branch of the insert and
  // updates the row.
  auto second = Rec(e);
  EXPECT_EQ(second.Row.ID, first.Row.ID);
  EXPECT_EQ(second.Row.OpenCount, 2);
  // This is the fixture's starting time; only last_opened follows the clock.
  EXPECT_EQ(second.Row.FirstSeen, At("2026-11-08T09:15:00Z"));
  EXPECT_EQ(second.Row.LastOpened, At("2026-11-09T10:00:00Z"));
  EXPECT_EQ(second.Row.Status, "neu");
  EXPECT_EQ(second.Row.PayStatus, "offen");
  EXPECT_EQ(second.Row.Payable, "99,00");  // document data take the new values, empty ones too
  EXPECT_EQ(second.Row.Buyer, "");
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "1");
}

TEST_F(RegisterTest, RecordedRowCarriesWhatWasPassed) {
  Entry e = Invoice("f1", "R-1", "DE123456789", "de89 3704 0044 0532 0130 00");
  e.Errors = 2;
  e.Warnings = 3;
  auto r = Rec(e).Row;
  EXPECT_GT(r.ID, 0);
  EXPECT_EQ(r.Fingerprint, "f1");
  // The number loses its hyphen in the key, while the kind goes in as it is.
  EXPECT_EQ(r.DocKey, "invoice|DE123456789|R1");
  EXPECT_EQ(r.KindTitle, "Rechnung");
  // With German as UI language the display form and the stored form are the same text.
  EXPECT_EQ(r.Payable, "1.234,50");
  EXPECT_EQ(r.payableDE, "1.234,50");
  EXPECT_EQ(r.PayableCents, 123450);
  EXPECT_EQ(r.Errors, 2);
  EXPECT_EQ(r.Warnings, 3);
  EXPECT_EQ(r.IBAN, "DE89370400440532013000");  // stored normalised
  EXPECT_EQ(r.PartnerKey, "DE123456789");
  EXPECT_EQ(r.StatusLabel, "Neu");
  EXPECT_EQ(r.PayStatusLabel, "Offen");
  EXPECT_EQ(r.Exported, "");
  EXPECT_EQ(r.SentCount, 0);
  EXPECT_EQ(r.LastSent, "");
  EXPECT_EQ(r.BankStatus, "");
}

TEST_F(RegisterTest, PathIsReplacedOnlyByANonEmptyOne) {
  struct Step {
    const char* path;
    const char* file;
    const char* wantPath;
    const char* wantFile;
  };
  // All steps use one fingerprint, so each builds on the row the previous one left. The third
  // passes nothing and has to find the values of the second.
  const Step steps[] = {
      {"/srv/in/a.xml", "a.xml", "/srv/in/a.xml", "a.xml"},
      {"/home/u/b.xml", "b.xml", "/home/u/b.xml", "b.xml"},
      {"", "", "/home/u/b.xml", "b.xml"},
  };
  for (const auto& s : steps) {
    Entry e = Invoice("f1", "R-1");
    e.Path = s.path;
    e.FileName = s.file;
    auto r = Rec(e).Row;
    EXPECT_EQ(r.Path, s.wantPath);
    EXPECT_EQ(r.FileName, s.wantFile);
  }
}

TEST_F(RegisterTest, SameDocumentInAnotherFileIsADuplicate) {
  auto a = Rec(Invoice("fa", "RE-2026/001")).Row;
  now = At("2026-11-08T09:16:00Z");
  struct Case {
    const char* fingerprint;
    const char* kind;
    const char* vat;
    const char* number;
    bool duplicate;
  };
  // The key of fa is "invoice|DE123456789|RE2026001". The first two cases differ from it only in
  // case, spaces and punctuation, which the key drops; the third differs in kind and the fourth in
  // VAT ID.
  const Case cases[] = {
      {"fb", "invoice", "DE123456789", "re 2026 001", true},
      {"fc", "invoice", "de 123-456-789", "RE-2026-001", true},
      {"fd", "creditnote", "DE123456789", "RE-2026/001", false},
      {"fe", "invoice", "DE999", "RE-2026/001", false},
  };
  for (const auto& c : cases) {
    Entry e = Invoice(c.fingerprint, c.number, c.vat);
    e.Kind = c.kind;
    // The kind is part of the key, so the key has to be built again after the kind was replaced.
    e.DocKey = DocKey(e.Kind, e.SellerVAT, e.Seller, e.Number);
    auto r = Rec(e);
    // A different fingerprint always makes a row of its own; being a duplicate only links the two.
    EXPECT_NE(r.Row.ID, a.ID) << c.fingerprint;
    auto ids = IDs(r.Duplicates);
    // The check looks for the id of fa instead of comparing the whole list, because fc also finds
    // fb.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), a.ID) != ids.end(), c.duplicate) << c.fingerprint;
  }
  // Recording the first again lists the two duplicates, oldest first.
  auto again = Rec(Invoice("fa", "RE-2026/001"));
  ASSERT_EQ(again.Duplicates.size(), 2u);
  // The clock stood still in the loop, so fb and fc share a stamp and the lower id comes first.
  EXPECT_EQ(again.Duplicates[0].Fingerprint, "fb");
  EXPECT_EQ(again.Duplicates[1].Fingerprint, "fc");
  EXPECT_FALSE(again.DuplicatesError);
}

TEST_F(RegisterTest, DocumentWithoutKeyHasNoDuplicates) {
  struct Case {
    const char* vat;
    const char* seller;
    const char* number;
  };
  // The first case lacks the number, the second both VAT ID and seller name. Either gap leaves the
  // key empty.
  const Case cases[] = {{"DE1", "X", ""}, {"", "", "R-1"}};
  for (const auto& c : cases) {
    // The second fingerprint of a case meets a row that also has an empty key, and the two must
    // not find each other.
    for (const char* fp : {"k1", "k2"}) {
      // The number is part of the fingerprint so that the second case makes new rows: "k1" and
      // "k1R-1".
      Entry e = Invoice(std::string(fp) + c.number, c.number, c.vat);
      e.Seller = c.seller;
      e.PartnerKey = PartnerKey(e.SellerVAT, e.Seller);
      e.DocKey = DocKey(e.Kind, e.SellerVAT, e.Seller, e.Number);
      auto r = Rec(e);
      EXPECT_EQ(r.Row.DocKey, "");
      EXPECT_TRUE(r.Duplicates.empty());
    }
  }
}

TEST_F(RegisterTest, RecordWithoutFingerprintWritesNothing) {
  auto r = store->Record({}, Invoice("", "R-1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Fingerabdruck fehlt");
  // An empty table shows that the check comes before the insert.
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "0");
}

TEST_F(RegisterTest, MissingRowsGiveTheNotFoundError) {
  auto byID = store->Get({}, 42);
  ASSERT_FALSE(byID);
  EXPECT_TRUE(byID.error().Is(i18n::ErrNotFound()));
  auto byFp = store->ByFingerprint({}, "nope");
  ASSERT_FALSE(byFp);
  EXPECT_TRUE(byFp.error().Is(i18n::ErrNotFound()));

  auto r = Rec(Invoice("f1", "R-1")).Row;
  auto got = store->ByFingerprint({}, "f1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ID, r.ID);
}

TEST_F(RegisterTest, EnglishReadingShowsNumberFormAndLabels) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // The row was recorded under German; the reading below translates its stored title "Rechnung"
  // and reshapes the amount without changing the table.
  UILang en("en");
  auto r = store->Get({}, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Payable, "1,234.50");
  EXPECT_EQ(r->payableDE, "1.234,50");
  EXPECT_EQ(r->KindTitle, "Invoice");
  EXPECT_EQ(r->StatusLabel, "New");
  EXPECT_EQ(r->PayStatusLabel, "Open");
}

TEST_F(RegisterTest, LastSentIsTheLatestSuccessfulSending) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  auto sent = [&](const char* kind, const char* target, const char* ts, bool ok) {
    Action a = Act(kind, target);
    a.Time = At(ts);
    a.OK = ok;
    // A failed ASSERT leaves only this lambda, so the test itself would run on.
    ASSERT_TRUE(store->LogAction({}, id, a));
  };
  auto r = store->Get({}, id);
  EXPECT_EQ(r->SentCount, 0);
  EXPECT_EQ(r->LastSent, "");

  sent("mail", "a@example.org, b@example.org", "2026-11-08T10:00:00Z", true);
  sent("pdf", "/tmp/x.pdf", "2026-11-08T13:00:00Z", true);
  // The PDF action is three hours newer but is neither mail nor upload, so the mail stays the
  // latest sending.
  EXPECT_EQ(store->Get({}, id)->LastSent, "Gesendet an a@example.org, b@example.org am 08.11.2026 10:00");

  sent("upload", "Archiv", "2026-11-08T11:30:00Z", true);
  sent("mail", "c@example.org", "2026-11-08T12:00:00Z", false);  // failed: not counted
  r = store->Get({}, id);
  // The mail of 10:00 and the upload of 11:30 count. The failed mail of 12:00 is newer than both
  // and still changes neither the count nor the text.
  EXPECT_EQ(r->SentCount, 2);
  EXPECT_EQ(r->LastSent, "Hochgeladen nach Archiv am 08.11.2026 11:30");

  UILang en("en");
  EXPECT_EQ(store->Get({}, id)->LastSent, "Uploaded to Archiv on 8 Nov 2026, 11:30");
}

TEST_F(RegisterTest, UnreadableStampsGiveZeroTimes) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  // Three unreadable forms: a word, an empty text, and a well-formed stamp with month 13.
  Exec("UPDATE belege SET first_seen = 'gestern', last_opened = '', exported_at = '2026-13-01T00:00:00Z'");
  // The insert leaves out ok, and the count of 1 below shows that the column's default means
  // success.
  Exec("INSERT INTO aktionen (beleg_id, ts, kind, target) VALUES (" + std::to_string(id) +
       ", 'irgendwann', 'mail', 'a@example.org')");
  auto r = store->Get({}, id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FirstSeen, std::chrono::sys_seconds{});
  EXPECT_EQ(r->LastOpened, std::chrono::sys_seconds{});
  EXPECT_EQ(r->Exported, "");
  EXPECT_EQ(r->SentCount, 1);
  // The sending is counted without regard to its time, but the text needs a readable one and stays
  // empty.
  EXPECT_EQ(r->LastSent, "");
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j["firstSeen"], "0001-01-01T00:00:00Z");
}

TEST_F(RegisterTest, FileExistsFollowsTheFileSystem) {
  fs::path file = dir.path() / "beleg.xml";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // recorded.
  std::ofstream(file) << "<x/>";
  Entry e = Invoice("f1", "R-1");
  e.Path = file.string();
  auto id = Rec(e).Row.ID;
  EXPECT_TRUE(store->Get({}, id)->FileExists);
  fs::remove(file);
  // Nothing was recorded in between: the flag is worked out at each read and not stored.
  EXPECT_FALSE(store->Get({}, id)->FileExists);
}

TEST_F(RegisterTest, MarkExportedKeepsTheLatestPDF) {
  auto id = Rec(Invoice("f1", "R-1")).Row.ID;
  ASSERT_TRUE(store->MarkExported({}, "f1", "/out/a.pdf"));
  now = At("2026-11-08T12:34:00Z");
  ASSERT_TRUE(store->MarkExported({}, "f1", "/out/b.pdf"));
  // An unknown fingerprint is no error, and the checks below show that the existing row was left
  // alone.
  ASSERT_TRUE(store->MarkExported({}, "unbekannt", "/out/c.pdf"));
  auto r = store->Get({}, id);
  EXPECT_EQ(r->PDFPath, "/out/b.pdf");
  EXPECT_EQ(r->Exported, "08.11.2026 12:34");
  // The column holds the UTC stamp; the dotted form above exists only in the Entry that was read.
  EXPECT_EQ(Query("SELECT exported_at FROM belege"), "2026-11-08T12:34:00Z");
  // Marking an export writes no entry into the action log.
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "0");
}

TEST_F(RegisterTest, EntryJSONHasThePageKeysInOrder) {
  auto r = Rec(Invoice("f1", "R-1")).Row;
  nlohmann::ordered_json j = r;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The ordered JSON type keeps the order of insertion, so comparing the vectors checks the
  // sequence as well as the names.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "kind", "kindTitle", "standard", "number", "issueDate", "dueDate", "seller",
                      "sellerVat", "buyer", "currency", "payable", "payableCents", "errors", "warnings", "path",
                      "fileName", "firstSeen", "lastOpened", "openCount", "status", "statusLabel", "note",
                      "pdfPath", "exported", "fileExists", "payStatus", "payStatusLabel", "paidDate",
                      "paidAmount", "sentCount", "lastSent", "iban", "bankStatus"}));
  EXPECT_EQ(j["firstSeen"], "2026-11-08T09:15:00Z");
  EXPECT_EQ(j["payableCents"], 123450);
  EXPECT_EQ(j["fileExists"], false);
}

}  // namespace
}  // namespace blv::register_::testing
