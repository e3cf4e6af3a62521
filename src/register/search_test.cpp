/*
 * Runs the register's document list against a SQLite-backed store: word search, filters, orders,
 * limits, deletion and export to CSV and ODS. Rows get in either as raw SQL through Put, PutMany
 * and Exec, which fix the exact column values, or through Rec, which takes the recording path.
 * Results come back through Numbers, which keeps the order, or NumberSet, which drops it. For the
 * word index, PlainSearch builds a separate LIKE query whose rows are the expected answer. Helpers
 * that use the connection directly hold its lease only until they return, since a second Acquire
 * waits while a lease is out.
 */
#include <fmt/format.h>

#include <set>
#include <sstream>

#include "register/like.h"
#include "register/test_support.h"
#include "sheet/readback.h"

namespace blv::register_::testing {
namespace {

// A document row written straight into the table, for lists that need exact column values.
struct Row {
  // The tests name just the fields they care about with designated initializers. C++ accepts those
  // only in declaration order, so moving a field here can stop the calls from compiling.
  std::string number{};
  std::string seller = "Beispiel GmbH";
  std::string buyer = "Kunde AG";
  std::string fileName{};
  std::string note{};
  std::string vat{};
  std::string kind = "invoice";
  std::string issue = "2026-11-01";
  std::string due{};
  std::string status = "neu";
  std::string pay = "offen";
  std::string bank{};
  int errors = 0;
  std::string payable{};
  int64_t cents = 0;
  std::string lastOpened = "2026-11-08T09:15:00Z";
};

using Q = register_::Query;

// Adds row writers and search readers to the register fixture. They all go through the member
// store, so a test that reopens the file has to move the new store into that member before it uses
// them again.
class SearchTest : public RegisterTest {
 protected:
  // Inserts one row and returns its id. The fingerprint is derived from the number, so rows with
  // different numbers get different fingerprints.
  int64_t Put(const Row& r) {
    auto l = ConnOf(*store).Acquire();
    EXPECT_TRUE(l);
    // Declared after the lease, so it is destroyed first: the statement is reset while the
    // connection is still held.
    auto st = l->Prepare(
        "INSERT INTO belege (fingerprint, kind, kind_title, number, seller, buyer, file_name, note, seller_vat, "
        "issue_date, due_date, status, pay_status, bank_status, errors, payable, payable_cents, first_seen, "
        "last_opened) VALUES (?1, ?2, 'Rechnung', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
        "?17, ?17) RETURNING id");
    EXPECT_TRUE(st) << st.error().Message();
    // The arguments fill ?1 to ?17 in this order. The last one is used twice in the SQL, so
    // first_seen and last_opened start out equal.
    st->Bind("fp-" + r.number, r.kind, r.number, r.seller, r.buyer, r.fileName, r.note, r.vat, r.issue, r.due,
             r.status, r.pay, r.bank, r.errors, r.payable, r.cents, r.lastOpened);
    // One step is enough: SQLite completes the insert before it hands out the RETURNING row. The
    // id must be read before st goes away.
    auto ok = st->Row();
    EXPECT_TRUE(ok) << ok.error().Message();
    return st->Int(0);
  }

  // Many plain rows in one statement.
  void PutMany(int n) {
    // The recursive part counts from 1 to n, so n = 3 gives M-1, M-2 and M-3. The first SELECT has
    // no condition, so there is one row even for n = 0. All rows share one last_opened, which
    // leaves their order to the tie-break by id.
    Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
         ") INSERT INTO belege (fingerprint, kind, number, first_seen, last_opened) "
         "SELECT 'many-' || i, 'invoice', 'M-' || i, '2026-11-08T09:15:00Z', '2026-11-08T09:15:00Z' FROM c");
  }

  // Returns the numbers in the order the search gave them. A failed search is recorded as a test
  // failure and yields an empty list, so a test that expects no rows still fails on an error.
  std::vector<std::string> Numbers(const Q& q) {
    auto r = store->Search({}, q);
    EXPECT_TRUE(r) << r.error().Message();
    std::vector<std::string> out;
    if (r) {
      for (const auto& e : *r) out.push_back(e.Number);
    }
    return out;
  }

  // For tests where the order is not the point. A set also merges duplicates, so a row returned
  // twice would not show here; compare with Numbers when that matters.
  std::set<std::string> NumberSet(const Q& q) {
    auto v = Numbers(q);
    return {v.begin(), v.end()};
  }
};

Q Words(std::string t) {
  Q q;
  q.Text = std::move(t);
  return q;
}

TEST_F(SearchTest, EveryWordMustMatchSomeColumn) {
  Put({.number = "RE-100", .note = "Jahr 2026"});
  // Holds "re" but no "2026" in a searched column. Its default issue date does contain 2026, so
  // its absence from the result shows that the date is not searched.
  Put({.number = "RE-200"});
  // The two words may match in different columns: "re" in the seller Rechnerwerk, "2026" in the
  // file name.
  Put({.number = "X-1", .seller = "Rechnerwerk", .fileName = "2026.xml"});
  Put({.number = "X-2", .buyer = "Stadt 2026"});
  Put({.number = "X-3", .vat = "DE2026RE"});
  EXPECT_EQ(NumberSet(Words("re 2026")), (std::set<std::string>{"RE-100", "X-1", "X-3"}));
  // Blanks around the word must not count as words of their own.
  EXPECT_EQ(NumberSet(Words("  2026\t")), (std::set<std::string>{"RE-100", "X-1", "X-2", "X-3"}));
  // The literal is split because a hex escape takes in all hex digits that follow; unsplit, "2026"
  // would become part of \x80.
  EXPECT_EQ(NumberSet(Words("re\xE3\x80\x80" "2026")), (std::set<std::string>{"RE-100", "X-1", "X-3"}));  // ideographic space
  EXPECT_EQ(NumberSet(Words("nirgends")), std::set<std::string>{});
}

TEST_F(SearchTest, WildcardsInWordsMatchThemselves) {
  Put({.number = "A", .note = "50% Rabatt"});
  // The counterpart to row A: if % kept its LIKE meaning, "50%" would find "500 Stück" too.
  // Likewise "a_b" would find "axb" in row D.
  Put({.number = "B", .note = "500 Stück"});
  Put({.number = "C", .note = "a_b"});
  Put({.number = "D", .note = "axb"});
  Put({.number = "E", .note = "C:\\temp"});
  // Backslash is the escape character of the pattern. Left single, \t would stand for a plain t,
  // and "C:\temp" would find this row instead of row E.
  Put({.number = "F", .note = "C:temp"});
  EXPECT_EQ(NumberSet(Words("50%")), std::set<std::string>{"A"});
  EXPECT_EQ(NumberSet(Words("a_b")), std::set<std::string>{"C"});
  EXPECT_EQ(NumberSet(Words("C:\\temp")), std::set<std::string>{"E"});
}

// The numbers of the rows the plain LIKE search over the six columns finds, last opened first.
std::vector<std::string> PlainSearch(Store& store, std::string_view text) {
  std::string sql = "SELECT number FROM belege b";
  std::vector<std::string> patterns;
  // Each word adds one bracketed group. Two words give WHERE (six columns LIKE ?1) AND (six
  // columns LIKE ?2), so every word must match, each in whichever column it likes. Text without
  // words adds no WHERE and selects all rows.
  for (const std::string& w : internal::words(text)) {
    patterns.push_back(internal::containsPattern(w));
    // A numbered parameter can be repeated, so the six comparisons of a word share one bound
    // pattern.
    std::string p = "?" + std::to_string(patterns.size());
    sql += patterns.size() == 1 ? " WHERE (" : " AND (";
    const char* sep = "";
    for (const char* col : {"number", "seller", "buyer", "file_name", "note", "seller_vat"}) {
      sql += fmt::format("{}b.{} LIKE {} ESCAPE '\\'", sep, col, p);
      sep = " OR ";
    }
    sql += ")";
  }
  // Must be the order the store uses for an empty Order, because the callers compare whole lists
  // and not sets.
  sql += " ORDER BY b.last_opened DESC, b.id DESC";
  auto l = ConnOf(store).Acquire();
  EXPECT_TRUE(l);
  auto st = l->Prepare(sql);
  EXPECT_TRUE(st) << st.error().Message();
  int i = 0;
  // SQL parameters count from 1, hence the increment before use; pattern number i goes to ?i.
  for (const auto& p : patterns) st->BindAt(++i, p);
  std::vector<std::string> out;
  auto r = st->Each([&](const sql::Stmt& row) { out.push_back(row.Text(0)); });
  EXPECT_TRUE(r) << r.error().Message();
  return out;
}

TEST_F(SearchTest, WordIndexFindsExactlyTheRowsOfThePlainSearch) {
  // Without this check the comparison could pass on a register that has no word index at all.
  ASSERT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name = 'belege_suche'"), "1");
  int minute = 0;
  auto put = [&](Row r) {
    // Every row gets its own minute, 09:00 up to 09:09, so the expected order has no ties. The
    // two-digit padding keeps text order and time order the same.
    r.lastOpened = fmt::format("2026-11-08T09:{:02}:00Z", minute++);
    Put(r);
  };
  put({.number = "R1", .seller = "Müller Bürobedarf GmbH"});
  put({.number = "R2", .seller = "MÜLLER BÜROBEDARF GMBH"});
  put({.number = "R3", .seller = "mueller buerobedarf"});
  put({.number = "R4", .buyer = "Stadtwerke Köln", .note = "Skonto 2 %"});
  put({.number = "R5", .fileName = "Rechnung_50%.xml", .vat = "DE123456789"});
  put({.number = "R6", .note = "Pfad C:\\Belege\\2026 und \"Zitat\""});
  put({.number = "R7", .seller = "Straße & Söhne", .note = "ßtraße"});
  put({.number = "RE-2026-0001", .seller = "Haustechnik Nord"});
  put({.number = "re-2026-0002", .seller = "haustechnik süd"});
  put({.number = "R8", .note = "x\xC3\xA4y"});
  // Rows changed and removed after recording keep the index in step.
  int64_t changed = Put({.number = "R9", .note = "alter Text", .lastOpened = "2026-11-08T10:00:00Z"});
  // Changes two searched columns at once: the old words must stop finding the row and the new ones
  // must start to. The check on "alter" below covers the first half, "Vermerk" the second.
  Exec("UPDATE belege SET note = 'neuer Vermerk', seller = 'Umbenannt AG' WHERE id = " + std::to_string(changed));
  int64_t gone = Put({.number = "R10", .seller = "Weg GmbH", .lastOpened = "2026-11-08T10:01:00Z"});
  // Delete takes the connection itself, which works because the lease taken inside Put has already
  // been given back.
  ASSERT_TRUE(store->Delete({}, gone));

  // The list mixes upper and lower case with and without umlauts, words of one or two characters,
  // LIKE wildcards, quotes, a lone byte that is not valid UTF-8, and a zero-width space inside a
  // word. That last literal is split because b is a hex digit and would join the escape before it.
  const std::vector<std::string> texts = {
      "müller",  "MÜLLER",   "Müller",   "bürobedarf", "BUEROBEDARF", "gmbh",       "GmbH müller",
      "köln",    "KÖLN",     "2 %",      "50%",        "_50",         "e_50",       "C:\\Belege",
      "\"Zitat\"", "\"",     "straße",   "STRASSE",    "ßtr",         "ss",         "RE-2026",
      "re-2026", "2026",     "re",       "x",          "ä",           "xäy",        "XÄY",
      "alter",   "Vermerk",  "Umbenannt", "Weg",       "nirgends",    "\xC3",       "de123",
      "haustechnik süd",     "ech",      "AG",         "Ümbenannt",   "a\xE2\x80\x8B" "b"};
  for (const std::string& t : texts) {
    // The expected rows are computed from the table at this moment, so rows added above need no
    // expected lists of their own.
    std::vector<std::string> want = PlainSearch(*store, t);
    EXPECT_EQ(Numbers(Words(t)), want) << "search text: " << t;
  }
  // The cases above are not all empty: the comparison sees found rows.
  EXPECT_EQ(Numbers(Words("müller")), (std::vector<std::string>{"R1"}));
  EXPECT_EQ(Numbers(Words("Vermerk")), (std::vector<std::string>{"R9"}));
  EXPECT_TRUE(Numbers(Words("alter")).empty());
  EXPECT_TRUE(Numbers(Words("Weg")).empty());
}

TEST_F(SearchTest, CommonAndRareWordsInALargeRegisterGiveTheRowsOfThePlainSearch) {
  PutMany(6000);  // "M-1" … "M-6000": "m-" is in every row, "M-59" in twelve
  // Carries the one rare word and is opened later than the bulk rows, so it must lead each list it
  // appears in.
  Put({.number = "Z-1", .note = "m-selten", .lastOpened = "2026-11-08T10:00:00Z"});
  // The pairs are given with the common word first and with the rare word first, so the result
  // must not depend on which of them the search starts from.
  for (const char* text : {"m-", "M-59", "m-selten", "m- 599", "selten m-"}) {
    Q q = Words(text);
    // 5000 is the largest limit the search accepts; one more would fall back to 500.
    q.Limit = 5000;
    std::vector<std::string> want = PlainSearch(*store, text);
    // PlainSearch has no limit. "m-" matches all 6001 rows there, so the expected list is cut to
    // its first 5000.
    if (want.size() > 5000) want.resize(5000);
    EXPECT_EQ(Numbers(q), want) << "search text: " << text;
  }
}

TEST_F(SearchTest, FileWithoutTheSearchIndexesGetsThemOnOpenWithRowsUnchanged) {
  Put({.number = "RE-1", .seller = "Alte Firma"});
  Put({.number = "RE-2", .note = "Rückfrage"});
  // Brings the file to a state without the search table and these four indexes while the documents
  // stay in place.
  Exec(
      "DROP TABLE belege_suche; DROP INDEX belege_amount; DROP INDEX belege_seller; DROP INDEX belege_due; "
      "DROP INDEX belege_bank");
  // A snapshot of the row contents, compared after reopening: adding the indexes must not alter a
  // number, seller, note or last_opened.
  std::string rows = Query("SELECT group_concat(number || '|' || seller || '|' || note || '|' || last_opened, ';') "
                           "FROM belege");
  // The first store has to let go of the file before a second one opens it; the opening is the
  // step under test.
  ASSERT_TRUE(store->Close());
  auto s = Open((dir.path() / "rechnungsbuch.db").string());
  ASSERT_TRUE(s) << s.error().Message();
  store = std::move(*s);
  // Eight names are asked for, the search table, three names derived from it and four indexes, so
  // a count of 8 means that none is missing.
  EXPECT_EQ(Query("SELECT count(*) FROM sqlite_master WHERE name IN ('belege_suche', 'belege_suche_ai', "
                  "'belege_suche_ad', 'belege_suche_au', 'belege_amount', 'belege_seller', 'belege_due', "
                  "'belege_bank')"),
            "8");
  EXPECT_EQ(Query("SELECT group_concat(number || '|' || seller || '|' || note || '|' || last_opened, ';') "
                  "FROM belege"),
            rows);
  // Both rows were written before the search table was recreated, so finding them shows that older
  // rows are covered and not just new ones.
  EXPECT_EQ(Numbers(Words("firma")), (std::vector<std::string>{"RE-1"}));
  EXPECT_EQ(Numbers(Words("rückfrage")), (std::vector<std::string>{"RE-2"}));
}

TEST_F(SearchTest, OrdersWalkTheirIndexes) {
  struct Case {
    const char* order;
    const char* index;
  };
  for (const Case& c : {Case{"amount", "belege_amount"}, Case{"seller", "belege_seller"},
                        Case{"due", "belege_due"}, Case{"date", "belege_issue_date"}, Case{"", "belege_last_opened"}}) {
    // Comparing with a string_view compares characters; two plain const char pointers would
    // compare addresses. The ORDER BY texts are written out here and not taken from the store, so
    // a change of order there needs the same change in this list.
    std::string order = c.order == std::string_view("amount")   ? "b.payable_cents DESC"
                        : c.order == std::string_view("seller") ? "b.seller COLLATE NOCASE ASC, b.issue_date DESC"
                        : c.order == std::string_view("due")    ? "b.due_date = '' ASC, b.due_date ASC"
                        : c.order == std::string_view("date")   ? "b.issue_date DESC, b.id DESC"
                                                                : "b.last_opened DESC, b.id DESC";
    auto l = ConnOf(*store).Acquire();
    auto st = l->Prepare("EXPLAIN QUERY PLAN SELECT b.id FROM belege b ORDER BY " + order + " LIMIT 1000");
    ASSERT_TRUE(st) << st.error().Message();
    std::string plan;
    // Column 3 of EXPLAIN QUERY PLAN holds the readable description of a plan step.
    auto r = st->Each([&](const sql::Stmt& row) { plan += row.Text(3) + "\n"; });
    ASSERT_TRUE(r);
    EXPECT_NE(plan.find(c.index), std::string::npos) << c.order << ":\n" << plan;
    // SQLite reports a TEMP B-TREE when it has to sort the rows itself. Its absence means that the
    // index alone delivers the order, so the LIMIT can stop early.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.order << ":\n" << plan;
  }
}

TEST_F(SearchTest, HostileTextIsOnlyAValue) {
  Put({.number = "A"});
  EXPECT_TRUE(Numbers(Words("'; DROP TABLE belege; --")).empty());
  EXPECT_TRUE(Numbers(Words("%' OR 1=1 --")).empty());
  Q q;
  // Were the value pasted into the SQL, the quotes would close the literal and the OR would select
  // the row. As a bound value it is just a kind that no row has.
  q.Kind = "invoice' OR '1'='1";
  EXPECT_TRUE(Numbers(q).empty());
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "1");
}

TEST_F(SearchTest, EmptyQueryListsLastOpenedFirst) {
  // Inserted as old, new, mid, so neither the insertion order nor its reverse gives the expected
  // list.
  Put({.number = "old", .lastOpened = "2026-11-01T08:00:00Z"});
  Put({.number = "new", .lastOpened = "2026-11-09T08:00:00Z"});
  Put({.number = "mid", .lastOpened = "2026-11-05T08:00:00Z"});
  EXPECT_EQ(Numbers({}), (std::vector<std::string>{"new", "mid", "old"}));
}

TEST_F(SearchTest, LimitOutsideItsRangeMeans500) {
  // More rows than the largest limit, so a result of 5000 comes from the limit and not from
  // running out of rows.
  PutMany(5100);
  // The range is 1 to 5000, both ends included. Outside it, as with 0, -1 and 5001, the limit
  // becomes 500 and is not clamped to the nearest end.
  const std::pair<int64_t, std::size_t> cases[] = {{0, 500}, {-1, 500}, {5001, 500}, {5000, 5000}, {7, 7}, {1, 1}};
  for (const auto& [limit, want] : cases) {
    Q q;
    q.Limit = limit;
    auto r = store->Search({}, q);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), want) << limit;
  }
  auto recent = store->Recent({}, 3);
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 3u);
}

struct FilterCase {
  // Becomes the last part of the test name, so GoogleTest wants it unique within the list and made
  // of letters, digits and underscores.
  const char* name;
  Q q;
  std::set<std::string> want;
};

class Filters : public SearchTest, public ::testing::WithParamInterface<FilterCase> {};

// Every case runs against the same ten rows. A row added here has to be checked against the
// expected set of each case, not just the one it is meant for.
TEST_P(Filters, SelectTheRows) {
  Put({.number = "inv-open", .issue = "2026-11-01", .due = "2026-11-20"});
  Put({.number = "inv-paid", .issue = "2026-10-15", .due = "2026-11-10", .status = "freigegeben", .pay = "bezahlt"});
  // Empty dates sort before every real date as text, so '' <= '2026-10-31' holds. The upper bounds
  // To and DueTo must therefore leave out empty dates explicitly, and this row shows whether they
  // do.
  Put({.number = "inv-part", .issue = "", .due = "", .pay = "teilbezahlt"});
  Put({.number = "inv-disputed", .issue = "2026-12-01", .due = "2026-12-31", .pay = "strittig", .bank = "neu"});
  // An empty payment status means nothing was recorded, which Unpaid counts as unpaid. The two
  // errors make this the one row that Issues selects.
  Put({.number = "inv-none", .issue = "2026-09-30", .pay = "", .errors = 2});
  // Its payment status is open like that of inv-open, so only the rejected status can keep it off
  // the Unpaid list.
  Put({.number = "inv-rejected", .status = "abgelehnt", .pay = "offen"});
  Put({.number = "inv-debit", .pay = "lastschrift"});
  Put({.number = "inv-set-off", .pay = "verrechnet"});
  Put({.number = "inv-void", .pay = "entfaellt"});
  Put({.number = "quote", .kind = "quotation", .status = "pruefung", .pay = ""});
  const auto& c = GetParam();
  EXPECT_EQ(NumberSet(c.q), c.want);
}

// Builds a query from a function that sets its fields, so that each FilterCase can be written as
// one expression that names only the filters it uses.
Q with(auto set) {
  Q q;
  set(q);
  return q;
}

// The bounds are inclusive: From 2026-11-01 keeps rows issued that day, and DueTo 2026-11-20 keeps
// inv-open, which is due that day.
INSTANTIATE_TEST_SUITE_P(
    Register, Filters,
    ::testing::Values(
        FilterCase{"Kind", with([](Q& q) { q.Kind = "quotation"; }), {"quote"}},
        FilterCase{"Status", with([](Q& q) { q.Status = "pruefung"; }), {"quote"}},
        FilterCase{"FromDropsRowsWithoutIssueDate",
                   with([](Q& q) { q.From = "2026-11-01"; }),
                   {"inv-open", "inv-disputed", "inv-rejected", "inv-debit", "inv-set-off", "inv-void", "quote"}},
        FilterCase{"ToDropsRowsWithoutIssueDate",
                   with([](Q& q) { q.To = "2026-10-31"; }),
                   {"inv-paid", "inv-none"}},
        FilterCase{"FromAndTo",
                   with([](Q& q) {
                     // October only: inv-paid of 2026-10-15 lies inside, while inv-none of
                     // 2026-09-30 misses the lower bound by a day.
                     q.From = "2026-10-01";
                     q.To = "2026-10-31";
                   }),
                   {"inv-paid"}},
        FilterCase{"Issues", with([](Q& q) { q.Issues = true; }), {"inv-none"}},
        FilterCase{"PayEmptyMeansAll",
                   with([](Q& q) { q.Pay = "teilbezahlt"; }),
                   {"inv-part"}},
        FilterCase{"UnpaidKeepsOpenPartDisputedAndUnrecorded",
                   with([](Q& q) { q.Unpaid = true; }),
                   {"inv-open", "inv-part", "inv-disputed", "inv-none", "quote"}},
        FilterCase{"DueToDropsRowsWithoutDueDate",
                   with([](Q& q) { q.DueTo = "2026-11-20"; }),
                   {"inv-open", "inv-paid"}},
        FilterCase{"Bank", with([](Q& q) { q.Bank = true; }), {"inv-disputed"}},
        FilterCase{"DateFilterWithTextIsNoError", with([](Q& q) { q.From = "gestern"; }), {}},
        FilterCase{"WordAndFilter",
                   with([](Q& q) {
                     // All three conditions must hold. The row "quote" is unpaid but has neither
                     // the word nor the kind, and inv-paid has both but is not unpaid.
                     q.Text = "inv";
                     q.Unpaid = true;
                     q.Kind = "invoice";
                   }),
                   {"inv-open", "inv-part", "inv-disputed", "inv-none"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchTest, IDsSelectSingleRows) {
  int64_t a = Put({.number = "A"});
  Put({.number = "B"});
  int64_t c = Put({.number = "C"});
  Q q;
  // 999 belongs to no row and is passed over without an error. The ids are given out of order, and
  // the set comparison leaves the result order open.
  q.IDs = {c, a, 999};
  EXPECT_EQ(NumberSet(q), (std::set<std::string>{"A", "C"}));
}

TEST_F(SearchTest, Orders) {
  Put({.number = "a", .seller = "beta", .issue = "2026-10-01", .due = "2026-12-01", .cents = 500,
       .lastOpened = "2026-11-03T00:00:00Z"});
  Put({.number = "b", .seller = "Alpha", .issue = "2026-12-01", .due = "", .cents = 90000,
       .lastOpened = "2026-11-01T00:00:00Z"});
  Put({.number = "c", .seller = "Gamma", .issue = "2026-11-01", .due = "2026-11-15", .cents = 100,
       .lastOpened = "2026-11-02T00:00:00Z"});
  // Dates and amounts run from high to low, sellers from A to Z, due dates from early to late.
  // Sellers ignore case: by bytes, "beta" would come after "Gamma" and give b, c, a. Row b has no
  // due date and goes last under "due". An unknown order acts like the empty one.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"date", {"b", "c", "a"}},   {"amount", {"b", "a", "c"}}, {"seller", {"b", "a", "c"}},
      {"due", {"c", "a", "b"}},    {"", {"a", "c", "b"}},       {"unknown", {"a", "c", "b"}},
  };
  for (const auto& [order, want] : cases) {
    Q q;
    q.Order = order;
    EXPECT_EQ(Numbers(q), want) << order;
  }
}

TEST_F(SearchTest, DueListsUnpaidInvoicesUpToTheDateEarliestFirst) {
  Put({.number = "late", .due = "2026-11-01"});
  // Due on the very day asked for, so it counts as due; the row one day later does not.
  Put({.number = "today", .due = "2026-11-08"});
  Put({.number = "tomorrow", .due = "2026-11-09"});
  Put({.number = "paid", .due = "2026-11-01", .pay = "bezahlt"});
  // The rows paid, credit and rejected all share the earliest due date and differ from "late" in a
  // single property each, so each one tests one condition.
  Put({.number = "credit", .kind = "creditnote", .due = "2026-11-01"});
  Put({.number = "rejected", .due = "2026-11-01", .status = "abgelehnt"});
  Put({.number = "no-due"});
  auto due = store->Due({}, "2026-11-08");
  ASSERT_TRUE(due);
  std::vector<std::string> got;
  for (const auto& e : *due) got.push_back(e.Number);
  EXPECT_EQ(got, (std::vector<std::string>{"late", "today"}));
}

TEST_F(SearchTest, DueListsAtMost200) {
  // 250 rows that all qualify, so a result of 200 can only come from the cap.
  Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 250) "
       "INSERT INTO belege (fingerprint, kind, number, due_date, pay_status, first_seen, last_opened) "
       "SELECT 'd-' || i, 'invoice', 'D-' || i, '2026-10-01', 'offen', '2026-11-08T09:15:00Z', "
       "'2026-11-08T09:15:00Z' FROM c");
  auto due = store->Due({}, "2026-11-08");
  ASSERT_TRUE(due);
  EXPECT_EQ(due->size(), 200u);
}

TEST_F(SearchTest, DeleteRemovesRowAndActionsButKeepsLinksAndConfirmations) {
  auto first = Rec(Invoice("f1", "R-1")).Row;
  ASSERT_TRUE(store->LogAction({}, first.ID, Act("pdf", "/tmp/a.pdf")));
  // The link is stored under the fingerprint "f1" and not under the row id, which is how it can
  // outlive the row and apply again once the same document comes back.
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "1", true));
  Exec("INSERT INTO bank_ok VALUES ('DE123456789', 'DE89370400440532013000', '2026-11-08T09:15:00Z')");
  ASSERT_TRUE(store->Delete({}, first.ID));
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "0");
  EXPECT_EQ(Query("SELECT count(*) FROM bank_ok"), "1");
  EXPECT_TRUE(store->Delete({}, first.ID));  // a missing id is no error

  // The clock moves on so that a fresh FirstSeen can be told from the old one. The same
  // fingerprint then starts again with an OpenCount of 1, which shows that nothing of the deleted
  // row was reused.
  now = At("2026-11-10T08:00:00Z");
  auto again = Rec(Invoice("f1", "R-1")).Row;
  EXPECT_EQ(again.OpenCount, 1);
  EXPECT_EQ(again.FirstSeen, At("2026-11-10T08:00:00Z"));
  auto links = store->Links({}, "f1");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].AttKey, "A1");
}

TEST_F(SearchTest, DeleteThatFailsKeepsTheActions) {
  auto row = Rec(Invoice("f1", "R-1")).Row;
  ASSERT_TRUE(store->LogAction({}, row.ID, Act("pdf", "/tmp/a.pdf")));
  // Makes the delete on belege fail while the row still has an action. Both must be there
  // afterwards, so a failed Delete leaves nothing half done.
  Exec("CREATE TRIGGER keep BEFORE DELETE ON belege BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_FALSE(store->Delete({}, row.ID));
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "1");
}

TEST_F(SearchTest, ClearEmptiesTheDocumentsButNotTheOutgoingBook) {
  auto row = Rec(Invoice("f1", "R-1")).Row;
  ASSERT_TRUE(store->LogAction({}, row.ID, Act("pdf")));
  ASSERT_TRUE(store->SetLink({}, "f1", "A1", "1", true));
  Exec("INSERT INTO bank_ok VALUES ('P', 'DE89', '2026-11-08T09:15:00Z')");
  OutgoingFull out;
  out.Number = "A-1";
  out.XML = "<x/>";
  // Gives the outgoing book an entry of its own, so that its survival of Clear can be seen below.
  ASSERT_TRUE(store->SaveOutgoing({}, out, 0));
  ASSERT_TRUE(store->Clear({}));
  for (const char* t : {"belege", "aktionen", "bank_ok", "zuordnungen"}) {
    EXPECT_EQ(Query(std::string("SELECT count(*) FROM ") + t), "0") << t;
  }
  auto count = store->Count({});
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
  auto book = store->ListOutgoing({}, {});
  ASSERT_TRUE(book);
  EXPECT_EQ(book->size(), 1u);
}

TEST_F(SearchTest, ClearThatFailsKeepsEverything) {
  auto row = Rec(Invoice("f1", "R-1")).Row;
  ASSERT_TRUE(store->LogAction({}, row.ID, Act("pdf")));
  // SQLite triggers fire once per affected row, so bank_ok needs a row for the trigger below to
  // fail the clearing.
  Exec("INSERT INTO bank_ok VALUES ('P', 'DE89', '2026-11-08T09:15:00Z')");
  Exec("CREATE TRIGGER keep BEFORE DELETE ON bank_ok BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_FALSE(store->Clear({}));
  EXPECT_EQ(Query("SELECT count(*) FROM aktionen"), "1");
  // Document and action are still there although the failure came from another table, so the
  // deletes of Clear stand or fall together.
  EXPECT_EQ(Query("SELECT count(*) FROM belege"), "1");
}

TEST_F(SearchTest, CountCountsDocumentRows) {
  PutMany(12);
  auto n = store->Count({});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 12);
}

TEST_F(SearchTest, ExportWritesAtMost5000Rows) {
  PutMany(6000);
  std::ostringstream csv;
  auto n = store->WriteCSV({}, csv, {});
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(*n, 5000);
  std::string text = csv.str();
  // One header line and 5000 rows, each ended by a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5001);
  std::ostringstream ods;
  n = store->WriteODS({}, ods, {});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5000);
  sheet::testing::Xml content(sheet::testing::Entry(sheet::testing::ReadZip(ods.str()), "content.xml"));
  // The path counts only rows directly under the table, and the header row is not among them. The
  // range below does include it and so ends at row 5001; V is the 22nd column.
  EXPECT_EQ(content.Count("//table:table/table:table-row"), 5000);
  EXPECT_EQ(content.Str("//table:database-range/@table:target-range-address"),
            "'Rechnungsbuch'.A1:'Rechnungsbuch'.V5001");
}

TEST_F(SearchTest, ExportOfAFailedSearchWritesNothing) {
  // Makes the search inside the export fail, since it needs this table.
  Exec("DROP TABLE aktionen");
  std::ostringstream out;
  EXPECT_FALSE(store->WriteCSV({}, out, {}));
  EXPECT_FALSE(store->WriteODS({}, out, {}));
  // Not even a header or byte order mark may be written, so the search has to succeed before the
  // first output.
  EXPECT_EQ(out.str(), "");
}

// Prepares two invoices for the export tests: R-1 with payment, status and note filled in, and R-2
// with amount, due date and payment status empty.
class ExportTest : public SearchTest {
 protected:
  void SetUp() override {
    // Must come first, because the base class sets up the store that the following calls use.
    SearchTest::SetUp();
    auto e = Invoice("f1", "R-1");
    e.DueDate = "30.11.2026";  // not a date: stays text
    Rec(e);
    // The id 1 is that of the invoice just recorded, the first row in a new table. Recording
    // another one before it would send these changes to the wrong row.
    ASSERT_TRUE(store->SetPayment({}, 1, "bezahlt", "2026-11-20", "1.234,50 EUR"));
    ASSERT_TRUE(store->SetStatus({}, 1, "abgelegt", "=SUMME(A1)"));
    auto none = Invoice("f2", "R-2");
    none.Payable = "";
    none.PayableCents = 0;
    none.PayStatus = "";
    none.DueDate = "";
    // Gives R-2 a later opening time than R-1.
    now = At("2026-11-09T10:00:00Z");
    Rec(none);
  }

  // Exports to ODS and reads the sheet back. With the order "date", Rows[0] is the header, Rows[1]
  // is R-2 and Rows[2] is R-1.
  std::vector<sheet::testing::ReadTable> Tables() {
    std::ostringstream out;
    Q q;
    q.Order = "date";
    auto n = store->WriteODS({}, out, q);
    EXPECT_TRUE(n) << n.error().Message();
    sheet::testing::Xml content(sheet::testing::Entry(sheet::testing::ReadZip(out.str()), "content.xml"));
    return content.Tables();
  }
};

TEST_F(ExportTest, SheetHasTheColumnsAndCells) {
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Name, "Rechnungsbuch");
  ASSERT_EQ(tables[0].Rows.size(), 3u);
  const auto& head = tables[0].Rows[0];
  ASSERT_EQ(head.size(), 22u);
  EXPECT_EQ(head[0].Text, "Belegart");
  EXPECT_EQ(head[7].Text, "Betrag");
  EXPECT_EQ(head[20].Text, "Zuerst geöffnet");

  // Equal issue dates: the higher id first.
  const auto& none = tables[0].Rows[1];
  const auto& paid = tables[0].Rows[2];
  ASSERT_EQ(paid.size(), 22u);
  EXPECT_EQ(paid[0].Text, "Rechnung");
  EXPECT_EQ(paid[1].Text, "R-1");
  EXPECT_EQ(paid[2].Type, "date");
  EXPECT_EQ(paid[2].DateValue, "2026-11-01");
  EXPECT_EQ(paid[3].Type, "string");
  // The due date is not in year-month-day form, so it is passed on as the text it was instead of
  // being dropped or guessed at.
  EXPECT_EQ(paid[3].Text, "30.11.2026");
  EXPECT_EQ(paid[7].Type, "float");
  EXPECT_EQ(paid[7].Style, "money");
  // The cell carries the number twice: a plain value for calculation and a German text for
  // display.
  EXPECT_EQ(paid[7].Value, "1234.5");
  EXPECT_EQ(paid[7].Text, "1.234,50");
  EXPECT_EQ(paid[9].Text, "Erledigt / abgelegt");
  EXPECT_EQ(paid[10].Text, "Bezahlt");
  EXPECT_EQ(paid[11].DateValue, "2026-11-20");
  EXPECT_EQ(paid[12].Text, "1.234,50 EUR");
  // Stays unchanged as cell text here, while the CSV export puts an apostrophe in front of it.
  EXPECT_EQ(paid[13].Text, "=SUMME(A1)");
  EXPECT_EQ(paid[15].Type, "float");
  // Zero errors is a real number and is written as 0, unlike a missing amount, which leaves its
  // cell empty.
  EXPECT_EQ(paid[15].Value, "0");
  EXPECT_EQ(paid[19].Text, "/srv/in/R-1.xml");
  EXPECT_EQ(paid[20].Text, "08.11.2026 09:15");

  EXPECT_EQ(none[7].Type, "");   // no amount: empty cell
  EXPECT_EQ(none[10].Type, "");  // empty payment status: empty cell
  EXPECT_EQ(none[3].Type, "");
}

TEST_F(ExportTest, EnglishSheetTranslatesHeadersAndLabels) {
  // Set before Tables(), because headers, labels and number formats are chosen while the sheet is
  // being written.
  UILang en("en");
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Name, "Invoice register");
  EXPECT_EQ(tables[0].Rows[0][0].Text, "Document type");
  EXPECT_EQ(tables[0].Rows[0][15].Text, "Check errors");
  const auto& paid = tables[0].Rows[2];
  EXPECT_EQ(paid[0].Text, "Invoice");
  EXPECT_EQ(paid[7].Text, "1,234.50");
  // Same stored value as in the German sheet; only the displayed text changes from 1.234,50 to
  // 1,234.50.
  EXPECT_EQ(paid[7].Value, "1234.5");
  EXPECT_EQ(paid[2].Text, "1 Nov 2026");
  EXPECT_EQ(paid[10].Text, "Paid");
}

TEST_F(ExportTest, CSVDefusesTheNoteButNotTheAmount) {
  std::ostringstream out;
  Q q;
  q.IDs = {1};
  ASSERT_TRUE(store->WriteCSV({}, out, q));
  std::string text = out.str();
  // The leading apostrophe keeps a spreadsheet program from running the note as a formula. The
  // amount gets none, so it can still be read as a number.
  EXPECT_NE(text.find(";'=SUMME(A1);"), std::string::npos) << text;
  EXPECT_NE(text.find(";1.234,50;EUR;"), std::string::npos) << text;
  // The file starts with the UTF-8 byte order mark. The literal is split because B and e are hex
  // digits and would join the last escape.
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF" "Belegart;Nummer;Belegdatum;"));
}

}  // namespace
}  // namespace blv::register_::testing
