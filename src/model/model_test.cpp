/*
 * Checks the date reading, the IsSet rules and the document helpers against fixed inputs. One
 * table of texts drives the parameterised ParseDate test, where each row holds the written local
 * time, the offset and the trimmed text expected back. The other tests use small tables in their
 * own body or build records by hand. Each test makes its own values, so they can run in any order.
 */
#include "model/model.h"

#include <gtest/gtest.h>

namespace blv::model {
namespace {

using namespace std::chrono;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// ---- ParseDate ----

struct DateCase {
  const char* text;
  // When false, the day, time and offset fields of the row are not looked at.
  bool ok;
  int y;
  unsigned m, d;
  // Zero where the text has no time, and also where only its first ten bytes were used.
  int hh, mm, ss;   // written local time of day
  int32_t offset;   // seconds east of UTC
  const char* raw;  // the trimmed text
};
// GoogleTest finds this through the namespace of DateCase, so it must stay beside the type.
// Failures then name the text of the row.
void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Empty, as the rows need no setup; its name ties TEST_P to the instantiation below.
class ParseDateCases : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseDateCases, ReadsTheWrittenDayTimeAndZone) {
  const auto& c = GetParam();
  auto [d, ok] = ParseDate(c.text);
  EXPECT_EQ(ok, c.ok) << c.text;
  // The returned flag and the date's own flag are set separately in ParseDate, so both are
  // compared.
  EXPECT_EQ(d.IsSet(), c.ok) << c.text;
  EXPECT_EQ(d.Raw(), c.raw) << c.text;
  // Failed rows carry month 0 and day 0, which form no date to compare with. It is enough that the
  // time point is still zero.
  if (!c.ok) {
    EXPECT_EQ(d.Time(), Date::TimePoint{});
    return;
  }
  year_month_day ymd{year(c.y), month(c.m), day(c.d)};
  EXPECT_EQ(d.Day(), ymd) << c.text;
  EXPECT_EQ(d.Offset(), c.offset) << c.text;
  // Built from the written parts, without the parser: 10:15 with offset 3600 must be 09:15 UTC.
  auto want = sys_days(ymd) + hours(c.hh) + minutes(c.mm) + seconds(c.ss) - seconds(c.offset);
  EXPECT_EQ(d.Time(), want) << c.text;
}

// The rows cover each accepted form, then the ten-byte rule, then failures. "2024-1-31" has only
// nine bytes, so that rule cannot help it, and "20240131 10:15" has no hyphens in its first ten.
// "2023-02-29" is long enough but is refused both times because the day does not exist. "2024013"
// is one digit short of YYYYMMDD.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDateCases,
    ::testing::Values(
        DateCase{"2024-01-31", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31"},
        DateCase{"20240131", true, 2024, 1, 31, 0, 0, 0, 0, "20240131"},
        DateCase{"2024-01-31T10:15:00+01:00", true, 2024, 1, 31, 10, 15, 0, 3600, "2024-01-31T10:15:00+01:00"},
        DateCase{"2024-01-31T10:15:00Z", true, 2024, 1, 31, 10, 15, 0, 0, "2024-01-31T10:15:00Z"},
        DateCase{"2024-01-31T9:05:07-05:30", true, 2024, 1, 31, 9, 5, 7, -(5 * 3600 + 30 * 60),
                 "2024-01-31T9:05:07-05:30"},
        DateCase{"2024-01-31T10:15:00.123+01:00", true, 2024, 1, 31, 10, 15, 0, 3600, "2024-01-31T10:15:00.123+01:00"},
        DateCase{"2024-01-31T10:15:00", true, 2024, 1, 31, 10, 15, 0, 0, "2024-01-31T10:15:00"},
        DateCase{"2024-01-31T10:15:00,5", true, 2024, 1, 31, 10, 15, 0, 0, "2024-01-31T10:15:00,5"},
        DateCase{"2024-01-31+01:00", true, 2024, 1, 31, 0, 0, 0, 3600, "2024-01-31+01:00"},
        DateCase{"2024-01-31Z", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31Z"},
        DateCase{"31.01.2024", true, 2024, 1, 31, 0, 0, 0, 0, "31.01.2024"},
        DateCase{"2024-02-29", true, 2024, 2, 29, 0, 0, 0, 0, "2024-02-29"},
        // Through the 10-byte rule: the date part only, in UTC.
        DateCase{"2024-01-31 10:15", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31 10:15"},
        DateCase{"2024-01-31T25:00:00+01:00", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31T25:00:00+01:00"},
        DateCase{"2024-01-31T10:15:00.+01:00", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31T10:15:00.+01:00"},
        DateCase{"2024-01-31 (Mittwoch)", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31 (Mittwoch)"},
        DateCase{"\u00A0 2024-01-31\t\n", true, 2024, 1, 31, 0, 0, 0, 0, "2024-01-31"},
        // Failures keep the trimmed text.
        DateCase{"2024-1-31", false, 0, 0, 0, 0, 0, 0, 0, "2024-1-31"},
        DateCase{"2023-02-29", false, 0, 0, 0, 0, 0, 0, 0, "2023-02-29"},
        DateCase{"2024-13-01", false, 0, 0, 0, 0, 0, 0, 0, "2024-13-01"},
        DateCase{"31.1.2024", false, 0, 0, 0, 0, 0, 0, 0, "31.1.2024"},
        DateCase{"31.04.2024", false, 0, 0, 0, 0, 0, 0, 0, "31.04.2024"},
        DateCase{"2024013", false, 0, 0, 0, 0, 0, 0, 0, "2024013"},
        DateCase{"morgen", false, 0, 0, 0, 0, 0, 0, 0, "morgen"},
        DateCase{"20240131 10:15", false, 0, 0, 0, 0, 0, 0, 0, "20240131 10:15"},
        DateCase{" \t ", false, 0, 0, 0, 0, 0, 0, 0, ""},
        DateCase{"", false, 0, 0, 0, 0, 0, 0, 0, ""}));

TEST(DateTest, FormatDEShowsTheWrittenDayWhateverTheZone) {
  // In UTC this is already 04:30 on 1 February, so a missing offset would show the wrong day.
  EXPECT_EQ(ParseDate("2024-01-31T23:30:00-05:00").first.FormatDE(), "31.01.2024");
  // The opposite direction: 00:30 at +02:00 is 22:30 UTC on 31 January.
  EXPECT_EQ(ParseDate("2024-02-01T00:30:00+02:00").first.FormatDE(), "01.02.2024");
  EXPECT_EQ(ParseDate("20240305").first.FormatDE(), "05.03.2024");
}

TEST(DateTest, FormatDEOfAnUnsetDateIsItsText) {
  EXPECT_EQ(ParseDate("  demnächst ").first.FormatDE(), "demnächst");
  EXPECT_EQ(Date().FormatDE(), "");
}

TEST(DateTest, AddDaysRespectsMonthLengthsAndEmptiesRaw) {
  Date d = ParseDate("2024-01-31").first;
  Date later = d.AddDays(30);
  EXPECT_TRUE(later.IsSet());
  // 2024 is a leap year: 29 days lead from 31 January to 29 February, and the 30th to 1 March.
  EXPECT_EQ(later.Day(), year(2024) / 3 / 1);
  EXPECT_EQ(later.Raw(), "");
  EXPECT_EQ(d.AddDays(-31).FormatDE(), "31.12.2023");
  EXPECT_EQ(d.Raw(), "2024-01-31");  // the operand is unchanged
}

TEST(DateTest, AddDaysStaysInTheWrittenZone) {
  // Stored as 02:00 UTC on 29 February. One day later that is 1 March in UTC, while the local day
  // is still 29 February.
  Date d = ParseDate("2024-02-28T23:00:00-03:00").first;
  Date next = d.AddDays(1);
  EXPECT_EQ(next.FormatDE(), "29.02.2024");
  EXPECT_EQ(next.Offset(), -3 * 3600);
}

// AddDays returns before it clears the raw text, so "nie" survives.
TEST(DateTest, AddDaysOfAnUnsetDateIsUnchanged) {
  Date d = ParseDate("nie").first;
  Date moved = d.AddDays(5);
  EXPECT_FALSE(moved.IsSet());
  EXPECT_EQ(moved.Raw(), "nie");
}

TEST(DateTest, FromYMDIsLocalMidnight) {
  Date d = Date::FromYMD(year(2024) / 3 / 5, 3600, "x");
  EXPECT_TRUE(d.IsSet());
  EXPECT_EQ(d.Raw(), "x");
  EXPECT_EQ(d.FormatDE(), "05.03.2024");
  // Midnight at +01:00 is 23:00 UTC on the day before.
  EXPECT_EQ(d.Time(), sys_days(year(2024) / 3 / 5) - hours(1));
  // FromYMD and the parser's form of a date with a zone must agree on the same instant.
  EXPECT_EQ(d.Time(), ParseDate("2024-03-05+01:00").first.Time());
  EXPECT_FALSE(Date::FromYMD(year(2023) / 2 / 29).IsSet());
}

// ---- Kind and Severity ----

TEST(KindTest, TitlesAndPrices) {
  struct Case {
    // An int rather than a Kind, so that the table can hold 7 and -1, which no enumerator has. The
    // cast is well defined because the enum has a fixed underlying type.
    int kind;
    const char* title;
    bool prices;
  };
  const Case cases[] = {{0, "Beleg", true},        {1, "Rechnung", true}, {2, "Gutschrift", true},
                        {3, "Angebot", true},      {4, "Lieferschein", false}, {7, "Beleg", true},
                        {-1, "Beleg", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(Title(static_cast<Kind>(c.kind)), c.title) << c.kind;
    EXPECT_EQ(HasPrices(static_cast<Kind>(c.kind)), c.prices) << c.kind;
  }
}

TEST(SeverityTest, GermanNamesAndNoteForUnknownValues) {
  EXPECT_EQ(String(Severity::Note), "Hinweis");
  EXPECT_EQ(String(Severity::Warning), "Warnung");
  EXPECT_EQ(String(Severity::Error), "Fehler");
  // Values above and below the known range both end in the default branch.
  EXPECT_EQ(String(static_cast<Severity>(5)), "Hinweis");
  EXPECT_EQ(String(static_cast<Severity>(-1)), "Hinweis");
}

// ---- IsSet of the records ----

TEST(IsSetTest, PeriodAndContact) {
  EXPECT_FALSE(Period{}.IsSet());
  // One end is enough for a period. The extra parentheses keep the commas inside the braces from
  // splitting the macro's arguments.
  EXPECT_TRUE((Period{{}, ParseDate("2024-01-31").first}.IsSet()));
  // A date that failed to parse holds text but is not set, so it does not count.
  EXPECT_FALSE((Period{ParseDate("kein Datum").first, {}}.IsSet()));
  EXPECT_FALSE(Contact{}.IsSet());
  EXPECT_TRUE((Contact{"", "", "a@example.org"}).IsSet());
  EXPECT_TRUE((Contact{"", "0301234", ""}).IsSet());
}

TEST(IsSetTest, AddressNeedsALineCityOrPostcode) {
  Address a;
  // Country and subdivision stay filled throughout, which shows that they neither set the address
  // nor get in the way.
  a.Country = "DE";
  a.Subdivision = "BY";
  EXPECT_FALSE(a.IsSet());
  Party p;
  p.Address = a;
  EXPECT_FALSE(p.IsSet());
  // The unary plus turns each lambda into a plain function pointer, giving the list a single
  // element type.
  for (auto set : {+[](Address& x) { x.Lines = {"Hauptstr. 1"}; }, +[](Address& x) { x.City = "Berlin"; },
                   +[](Address& x) { x.Zip = "10115"; }}) {
    // A new copy each round, so each field is tested without the ones before it.
    Address b = a;
    set(b);
    EXPECT_TRUE(b.IsSet());
    p.Address = b;
    EXPECT_TRUE(p.IsSet());
  }
  Party named;
  named.Name = "Muster GmbH";
  EXPECT_TRUE(named.IsSet());
  Party idOnly;
  // A tax identifier alone does not make a party set; it takes a name or an address.
  idOnly.VATID = "DE123456789";
  EXPECT_FALSE(idOnly.IsSet());
}

TEST(IsSetTest, DeliveryIgnoresWeightAndPackageCountAlone) {
  struct Case {
    const char* what;
    // A function pointer is enough because the lambdas in the table capture nothing.
    void (*fill)(Delivery&);
    bool set;
  };
  const Case cases[] = {
      {"nothing", [](Delivery&) {}, false},
      {"weight and packages",
       [](Delivery& d) {
         d.GrossWeight = "12 kg";
         d.PackageCount = "3";
       },
       false},
      {"country only", [](Delivery& d) { d.Address.Country = "DE"; }, false},
      {"date", [](Delivery& d) { d.Date = ParseDate("2024-01-31").first; }, true},
      {"unreadable date", [](Delivery& d) { d.Date = ParseDate("bald").first; }, false},
      {"shipment", [](Delivery& d) { d.ShipmentID = "S-1"; }, true},
      {"terms", [](Delivery& d) { d.Terms = "frei Haus"; }, true},
      {"party", [](Delivery& d) { d.PartyName = "Lager Nord"; }, true},
      {"city", [](Delivery& d) { d.Address.City = "Köln"; }, true},
  };
  for (const auto& c : cases) {
    // A new record for each case, so no field carries over from the previous one.
    Delivery d;
    c.fill(d);
    EXPECT_EQ(d.IsSet(), c.set) << c.what;
  }
}

// ---- Document ----

TEST(DocumentTest, WorstOfNoFindingsIsNoteAndFalse) {
  Document doc;
  auto [s, any] = doc.Worst();
  EXPECT_EQ(s, Severity::Note);
  EXPECT_FALSE(any);
}

TEST(DocumentTest, AddAppendsInOrderAndWorstTakesTheHighest) {
  Document doc;
  doc.Add({Severity::Warning, "BLV-NUM", "w", "/a", 3});
  doc.Add({Severity::Note, "BLV-DATE", "n", "", 0});
  // The Note was added last, so the result must not simply follow the latest finding.
  EXPECT_EQ(doc.Worst(), std::make_pair(Severity::Warning, true));
  doc.Add({Severity::Error, "BR-CO-10", "e", "", 0});
  doc.Add({Severity::Note, "BLV-X", "n2", "", 0});
  // ASSERT ends the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(doc.Findings.size(), 4u);
  EXPECT_EQ(doc.Findings[0].Rule, "BLV-NUM");
  EXPECT_EQ(doc.Findings[0].Path, "/a");
  EXPECT_EQ(doc.Findings[0].Line, 3);
  EXPECT_EQ(doc.Findings[2].Rule, "BR-CO-10");
  EXPECT_EQ(doc.Findings[3].Message, "n2");
  // The Error is third of four, so neither the first nor the last finding alone would give this
  // answer.
  EXPECT_EQ(doc.Worst(), std::make_pair(Severity::Error, true));
}

// Builds a line with just an ID and sub-lines, so that nested calls read like the tree they make.
Line L(std::string id, std::vector<Line> sub = {}) {
  Line l;
  l.ID = std::move(id);
  l.Sub = std::move(sub);
  return l;
}

TEST(DocumentTest, AllLinesIsDepthFirstWithEachLineBeforeItsSubLines) {
  Document doc;
  doc.Lines = {L("A", {L("A1", {L("A1a")}), L("A2")}), L("B")};
  std::vector<std::string> ids;
  for (Line* l : doc.AllLines()) ids.push_back(l->ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}));

  // The const reference selects the other overload, which must give the same order.
  const Document& cdoc = doc;
  std::vector<std::string> cids;
  for (const Line* l : cdoc.AllLines()) cids.push_back(l->ID);
  EXPECT_EQ(cids, ids);
  EXPECT_TRUE(Document{}.AllLines().empty());
}

TEST(DocumentTest, AllLinesReferencesChangeTheDocument) {
  Document doc;
  doc.Lines = {L("A", {L("A1")})};
  // Index 1 is A1, since A comes first. The write goes through the pointer into the tree itself,
  // not into a copy.
  doc.AllLines()[1]->Name = "Schraube";
  EXPECT_EQ(doc.Lines[0].Sub[0].Name, "Schraube");
}

TEST(DocumentTest, AllLinesHandlesADeepTree) {
  Document doc;
  doc.Lines.push_back(L("0"));
  Line* cur = &doc.Lines[0];
  for (int i = 1; i < 1000; ++i) {
    cur->Sub.push_back(L(std::to_string(i)));
    // Each Sub gets exactly one element, so no later push_back moves a line that cur has passed or
    // points to.
    cur = &cur->Sub[0];
  }
  auto all = doc.AllLines();
  ASSERT_EQ(all.size(), 1000u);
  // The chain runs from "0" to "999", one line per level, so the deepest line comes last.
  EXPECT_EQ(all.back()->ID, "999");
}

}  // namespace
}  // namespace blv::model
