/*
 * Runs the outgoing book through a store: drafts are saved, loaded, finalised, listed and deleted,
 * and errors are told apart with Is. The fixture's helpers wrap the store's calls and report a
 * failure, then hand back 0 or an empty value so that the test goes on. Time comes from the
 * fixture's clock, which tests move between calls to tell a first time from a later one. What the
 * store's own calls don't return, such as the cents or the attachment positions, is read with SQL.
 */
#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "register/test_support.h"

namespace blv::register_::testing {
namespace {

OutgoingFull Draft(std::string number, std::string buyer = "Kunde AG", std::string issue = "2026-01-15") {
  OutgoingFull e;
  e.Number = std::move(number);
  e.TypeCode = "380";
  e.Syntax = "cii";
  e.IssueDate = std::move(issue);
  e.DueDate = "2026-02-14";
  e.Buyer = std::move(buyer);
  e.Currency = "EUR";
  e.Payable = "119.00";
  // Uses e.Number, because the parameter has already been moved from.
  e.Form = R"({"number":")" + e.Number + R"("})";
  // The explicit length keeps the NUL byte: nine characters of "<Invoice>" plus two control bytes
  // make 11. Without it the text would end at the NUL and the test could not show that the XML is
  // stored byte for byte.
  e.XML = std::string("<Invoice>\x01\0", 11) + "binary</Invoice>";
  e.CII = std::string("<rsm:CrossIndustryInvoice/>");
  return e;
}

OutAttachment Att(std::string name, std::string data) {
  // Built first, since name is moved away in the next statement.
  std::string description = "Beschreibung " + name;
  return OutAttachment{std::move(name), "application/pdf", std::move(description), std::move(data)};
}

class OutgoingTest : public RegisterTest {
 protected:
  int64_t Save(const OutgoingFull& e, int64_t cents = 11900) {
    auto id = store->SaveOutgoing({}, e, cents);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The message is
    // evaluated only on failure, so error() is not called on a good result.
    EXPECT_TRUE(id) << id.error().Message();
    return id ? *id : 0;
  }

  OutgoingFull Load(int64_t id) {
    auto e = store->GetOutgoing({}, id);
    EXPECT_TRUE(e) << e.error().Message();
    return e ? *e : OutgoingFull{};
  }

  // Reduces the result to the numbers in list order, so one comparison checks both filter and
  // sorting.
  std::vector<std::string> Listed(const OutQuery& q) {
    auto r = store->ListOutgoing({}, q);
    EXPECT_TRUE(r) << r.error().Message();
    std::vector<std::string> out;
    if (r) {
      for (const auto& o : *r) out.push_back(o.Number);
    }
    return out;
  }
};

TEST_F(OutgoingTest, NewDraftThenSavedAgain) {
  auto e = Draft("RE-2026-001");
  // Six bytes with a NUL inside, to show that attachment data is not cut at it.
  e.Attachments = {Att("a.pdf", std::string("%PDF\0a", 6)), Att("b.pdf", "b"), Att("c.pdf", "c")};
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  int64_t id = Save(e, 11900);
  ASSERT_GT(id, 0);
  auto got = Load(id);
  EXPECT_EQ(got.ID, id);
  EXPECT_EQ(got.Status, "entwurf");
  EXPECT_EQ(got.Created, "2026-11-08 10:15:00");  // local time
  EXPECT_EQ(got.Updated, got.Created);
  EXPECT_EQ(got.Finalized, "");
  EXPECT_EQ(got.Form, e.Form);
  EXPECT_EQ(got.XML, e.XML);
  EXPECT_EQ(got.CII, e.CII);
  ASSERT_EQ(got.Attachments.size(), 3u);
  EXPECT_EQ(got.Attachments[0].Data, std::string("%PDF\0a", 6));
  EXPECT_EQ(got.Attachments[2].Description, "Beschreibung c.pdf");
  EXPECT_EQ(Query("SELECT payable_cents FROM ausgang"), "11900");

  // Three hours or so later by the clock: 12:00 UTC is 13:00 in Berlin in November. Only updated
  // may move to it, created must stay.
  now = At("2026-11-08T12:00:00Z");
  e.ID = id;
  e.Buyer = "Neue Kunde GmbH";
  // Two attachments after three: a row left over from the first save would show in the count and
  // in the positions.
  e.Attachments = {Att("x.pdf", "x"), Att("y.pdf", "y")};
  ASSERT_EQ(Save(e, 5000), id);
  got = Load(id);
  EXPECT_EQ(got.Created, "2026-11-08 10:15:00");
  EXPECT_EQ(got.Updated, "2026-11-08 13:00:00");
  EXPECT_EQ(got.Buyer, "Neue Kunde GmbH");
  ASSERT_EQ(got.Attachments.size(), 2u);
  EXPECT_EQ(got.Attachments[0].Name, "x.pdf");
  EXPECT_EQ(Query("SELECT group_concat(pos) FROM ausgang_anhaenge"), "0,1");
  EXPECT_EQ(Query("SELECT payable_cents FROM ausgang"), "5000");
}

// Covers both ways to have no CII, nullopt and an empty string; each must come back as nullopt.
TEST_F(OutgoingTest, AbsentCIIReadsBackAbsent) {
  auto e = Draft("A-1");
  e.CII.reset();
  EXPECT_FALSE(Load(Save(e)).CII.has_value());
  auto f = Draft("A-2");
  f.CII = std::string();
  EXPECT_FALSE(Load(Save(f)).CII.has_value());
  auto g = Draft("A-3");
  g.XML.clear();  // the XML column takes an empty value, never NULL
  EXPECT_EQ(Load(Save(g)).XML, "");
}

TEST_F(OutgoingTest, FinalEntryRefusesChangesAndDeletion) {
  int64_t id = Save(Draft("RE-1"));
  auto fin = store->FinalizeOutgoing({}, id);
  ASSERT_TRUE(fin) << fin.error().Message();
  EXPECT_EQ(fin->Status, "final");
  EXPECT_EQ(fin->Finalized, "2026-11-08 09:15:00");
  EXPECT_EQ(fin->Updated, fin->Finalized);

  auto e = Draft("RE-1");
  e.ID = id;
  e.Form = "changed";
  auto saved = store->SaveOutgoing({}, e, 1);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(ErrFinalized()));
  EXPECT_EQ(saved.error().Message(), "finalisiert");
  // The refused save must not have touched the stored form.
  EXPECT_EQ(Load(id).Form, Draft("RE-1").Form);

  auto del = store->DeleteOutgoing({}, id);
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().Is(ErrFinalized()));
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang"), "1");

  // Finalising again keeps the first time.
  now = At("2026-12-01T09:00:00Z");
  // Not an error: the call succeeds and returns the entry as it was first finalised.
  fin = store->FinalizeOutgoing({}, id);
  ASSERT_TRUE(fin);
  EXPECT_EQ(fin->Finalized, "2026-11-08 09:15:00");
}

TEST_F(OutgoingTest, UnknownIDs) {
  auto e = Draft("X");
  // No entry has this id. Saving, loading and finalising report "not found", deleting reports the
  // final-entry error, and setting paths succeeds without changing a row.
  e.ID = 42;
  auto saved = store->SaveOutgoing({}, e, 0);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(i18n::ErrNotFound()));
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang"), "0");
  EXPECT_TRUE(store->DeleteOutgoing({}, 42).error().Is(ErrFinalized()));
  EXPECT_TRUE(store->GetOutgoing({}, 42).error().Is(i18n::ErrNotFound()));
  EXPECT_TRUE(store->FinalizeOutgoing({}, 42).error().Is(i18n::ErrNotFound()));
  EXPECT_TRUE(store->SetOutgoingPaths({}, 42, "/x.xml", "/x.pdf"));
}

TEST_F(OutgoingTest, DeleteRemovesADraftWithItsAttachments) {
  auto e = Draft("D-1");
  e.Attachments = {Att("a.pdf", "a")};
  int64_t id = Save(e);
  ASSERT_TRUE(store->DeleteOutgoing({}, id));
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang"), "0");
  // DeleteOutgoing has no statement for the attachments, so this shows that they go together with
  // their entry.
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang_anhaenge"), "0");
}

TEST_F(OutgoingTest, PathsOnAFinalEntry) {
  int64_t id = Save(Draft("P-1"));
  // Each call sets one path and passes "" for the other. Both must be there at the end, although
  // the second call comes after finalising.
  ASSERT_TRUE(store->SetOutgoingPaths({}, id, "/out/P-1.xml", ""));
  ASSERT_TRUE(store->FinalizeOutgoing({}, id));
  ASSERT_TRUE(store->SetOutgoingPaths({}, id, "", "/out/P-1.pdf"));
  auto got = Load(id);
  EXPECT_EQ(got.XMLPath, "/out/P-1.xml");
  EXPECT_EQ(got.PDFPath, "/out/P-1.pdf");
}

TEST_F(OutgoingTest, NumberUsedByAnotherEntry) {
  int64_t a = Save(Draft("RE-7"));
  // Each case is the number, the id to leave out and the id expected. White space around the
  // number is ignored, case is not: "re-7" does not find "RE-7".
  const std::tuple<const char*, int64_t, int64_t> cases[] = {
      {"RE-7", 0, a}, {"  RE-7\t", 0, a}, {"RE-7", a, 0}, {"re-7", 0, 0}, {"RE-8", 0, 0},
  };
  for (const auto& [number, except, want] : cases) {
    auto used = store->OutgoingNumberUsed({}, number, except);
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, want) << number << " except " << except;
  }
}

TEST_F(OutgoingTest, SaveRefusesANumberThatAnotherEntryHas) {
  int64_t a = Save(Draft("RE-7"));
  int64_t b = Save(Draft("RE-8"));
  auto dup = store->SaveOutgoing({}, Draft("RE-7"), 0);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(ErrNumberUsed()));
  auto e = Draft("RE-7");
  // Now an existing entry tries to take the number of another, which goes through the update path.
  e.ID = b;
  auto renamed = store->SaveOutgoing({}, e, 0);
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().Is(ErrNumberUsed()));
  EXPECT_EQ(Load(b).Number, "RE-8");
  e.ID = a;
  EXPECT_TRUE(store->SaveOutgoing({}, e, 0));  // its own number
  EXPECT_TRUE(store->SaveOutgoing({}, Draft(""), 0));
  EXPECT_TRUE(store->SaveOutgoing({}, Draft("  "), 0));  // blank numbers are not checked
  // The two first entries and the two blank ones; the refused save added none.
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang"), "4");
}

// Two handles on the same file save the same new number at once: one of them is refused.
TEST_F(OutgoingTest, ConcurrentSavesCannotBookOneNumberTwice) {
  // A second store on the same file has its own connection, so only the database's write lock can
  // keep the two apart.
  auto other = Open((dir.path() / "rechnungsbuch.db").string());
  ASSERT_TRUE(other);
  for (int round = 0; round < 20; ++round) {
    std::string number = "C-" + std::to_string(round);
    // Both start as errors, so only a save that really succeeded can count as success.
    Result<int64_t> r1 = Fail(Error("unset")), r2 = Fail(Error("unset"));
    // Each thread writes only its own result, and both are read after the joins, so no lock is
    // needed.
    std::thread t1([&] { r1 = store->SaveOutgoing({}, Draft(number), 0); });
    std::thread t2([&] { r2 = (*other)->SaveOutgoing({}, Draft(number), 0); });
    t1.join();
    t2.join();
    // Exactly one may succeed. The write lock is taken before the number check, so the later save
    // already sees the number the earlier one booked.
    EXPECT_NE(r1.has_value(), r2.has_value()) << number;
    const auto& refused = r1 ? r2 : r1;
    if (!refused) {
      EXPECT_TRUE(refused.error().Is(ErrNumberUsed())) << refused.error().Message();
    }
    EXPECT_EQ(Query("SELECT count(*) FROM ausgang WHERE number = '" + number + "'"), "1");
  }
  ASSERT_TRUE((*other)->Close());
}

TEST_F(OutgoingTest, ListFiltersAndOrder) {
  // The buyers come in pairs that differ only where a LIKE wildcard would match: "50%" against
  // "500" and "a_b" against "axb".
  Save(Draft("RE-1", "Firma 50% AG", "2026-01-10"));
  Save(Draft("RE-2", "Firma 500 AG", "2026-01-20"));
  Save(Draft("RE-3", "a_b GmbH", "2026-01-20"));
  Save(Draft("RE-4", "axb GmbH", "2026-02-01"));
  Save(Draft("RE-5", "Ohne Datum", ""));
  int64_t fin = Save(Draft("X-6", "Kunde", "2025-12-31"));
  ASSERT_TRUE(store->FinalizeOutgoing({}, fin));

  auto q = [](auto set) {
    OutQuery o;
    set(o);
    return o;
  };
  // Latest issue date first; RE-3 comes before RE-2 because both have the same day and RE-3 has
  // the higher id. The entry without a date is last, as an empty text sorts lowest.
  EXPECT_EQ(Listed({}), (std::vector<std::string>{"RE-4", "RE-3", "RE-2", "RE-1", "X-6", "RE-5"}));
  // Unescaped, the "%" would match any text and RE-2 would be found too.
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Text = "50%"; })), std::vector<std::string>{"RE-1"});
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Text = "a_b"; })), std::vector<std::string>{"RE-3"});
  // Both words must match, but each may do so in a different column: "re" in the number, "firma"
  // in the buyer. Case does not matter for these letters.
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Text = "re firma"; })), (std::vector<std::string>{"RE-2", "RE-1"}));
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Text = "x-6"; })), std::vector<std::string>{"X-6"});
  EXPECT_EQ(Listed(q([](OutQuery& o) {
              o.From = "2026-01-01";
              o.To = "2026-01-31";
            })),
            (std::vector<std::string>{"RE-3", "RE-2", "RE-1"}));
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.From = "2000-01-01"; })).size(), 5u);  // never the one without date
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Status = "final"; })), std::vector<std::string>{"X-6"});
  EXPECT_EQ(Listed(q([](OutQuery& o) { o.Limit = 2; })), (std::vector<std::string>{"RE-4", "RE-3"}));
  // The text is bound as a value and never becomes part of the statement, so it matches nothing
  // and the six entries remain.
  EXPECT_TRUE(Listed(q([](OutQuery& o) { o.Text = "'; DELETE FROM ausgang; --"; })).empty());
  EXPECT_EQ(Query("SELECT count(*) FROM ausgang"), "6");
}

TEST_F(OutgoingTest, JSONForThePage) {
  int64_t id = Save(Draft("RE-1"));
  auto list = store->ListOutgoing({}, {});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  nlohmann::ordered_json j = (*list)[0];
  // Compares the whole text, so a renamed, missing or moved key fails as well as a wrong value.
  EXPECT_EQ(j.dump(), R"({"id":)" + std::to_string(id) +
                          R"(,"number":"RE-1","typeCode":"380","syntax":"cii","issueDate":"2026-01-15",)"
                          R"("dueDate":"2026-02-14","buyer":"Kunde AG","currency":"EUR","payable":"119.00",)"
                          R"("status":"entwurf","created":"2026-11-08 09:15:00","updated":"2026-11-08 09:15:00",)"
                          R"("finalized":"","xmlPath":"","pdfPath":""})");
}

}  // namespace
}  // namespace blv::register_::testing
