// The comparison report read back with an HTML parser.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/html.h"
#include "compare/compare.h"
#include "i18n/i18n.h"
#include "testsupport/html_query.h"

namespace blv::compare {
namespace {

using Page = testsupport::HTMLQuery;

// Builds a row whose quantities and prices differ between A and B for every status, so the diff
// marks can only come from Status. Key, NetA and NetB hold values found nowhere else, which lets a
// test notice if they reach the page.
Row row(const std::string& status, const std::string& note = {}) {
  Row r;
  r.Key = "id:" + status;
  r.ItemID = "N-" + status;
  r.Name = "Artikel " + status;
  r.QtyA = "1";
  r.QtyB = "2";
  r.Unit = "Stück";
  r.PriceA = "1,00";
  r.PriceB = "1,50";
  r.NetA = "111,11";
  r.NetB = "222,22";
  r.Status = status;
  r.Note = note;
  return r;
}

// Gives a complete result around the rows. HTML prints Issues as it stands and does not count
// rows, so the count has to be filled in here.
Result result(std::vector<Row> rows, bool prices) {
  Result r;
  r.Mode = "rechnung";
  r.Heading = "Positionen beider Belege";
  r.A = Side{"Rechnung R-1 vom 05.03.2024", "Rechnung", "Muster GmbH", "", "10,00", "EUR",
             "Muster GmbH \u00B7 netto 10,00 EUR"};
  // Number, the last member of Side, is left out on both sides and stays empty, so columns show
  // the kind alone. Info is empty here to cover a side without details.
  r.B = Side{"Gutschrift G-1", "Gutschrift", "", "", "", "", ""};
  r.Rows = std::move(rows);
  // The comparison adds 1 for every status other than "ok": "menge", "preis", "nur-a", "ok" give
  // 3.
  for (const Row& x : r.Rows) r.Issues += x.Status != "ok";
  r.Prices = prices;
  return r;
}

// Renders and parses in one step. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; a failed render is recorded and the test goes on with an empty
// page.
Page render(const Result& r) {
  auto html = HTML(r);
  EXPECT_TRUE(html.has_value()) << (html ? "" : html.error().Message());
  Page p(html.value_or(""));
  EXPECT_TRUE(p.ok());
  return p;
}

class ReportTest : public ::testing::Test {
 protected:
  // The UI language is shared by the whole process. EnglishPage changes it, so it is set before
  // and after each test to keep the order of tests irrelevant.
  void SetUp() override { i18n::SetUI("de"); }
  void TearDown() override { i18n::SetUI("de"); }
};

// The order matters to the column test: the status at index i - 1 is expected in table row i.
const std::vector<std::string> kStatuses = {"ok", "menge", "preis", "menge-preis", "nur-a", "nur-b"};

TEST_F(ReportTest, PriceColumnsOnlyWhenPricesAreCompared) {
  struct Case { bool prices; std::vector<std::string> header; };
  const Case cases[] = {
      {false, {"Art.-Nr.", "Bezeichnung", "Menge Rechnung", "Menge Gutschrift", "Einheit", "Ergebnis"}},
      {true, {"Art.-Nr.", "Bezeichnung", "Menge Rechnung", "Menge Gutschrift", "Einheit", "Preis Rechnung",
              "Preis Gutschrift", "Ergebnis"}},
  };
  for (const auto& c : cases) {
    std::vector<Row> rows;
    for (const auto& s : kStatuses) rows.push_back(row(s, "Hinweis"));
    Page p = render(result(rows, c.prices));
    EXPECT_EQ(p.all("//table/thead/tr/th"), c.header) << c.prices;
    // Two documents of one kind: the columns name each by its number.
    Result twins = result(rows, c.prices);
    // Side A already has the kind "Rechnung". Giving B the same kind makes the column labels
    // append the numbers.
    twins.A.Number = "R-1";
    twins.B = Side{"Rechnung R-2", "Rechnung", "", "", "", "", "", "R-2"};
    std::vector<std::string> header = render(twins).all("//table/thead/tr/th");
    EXPECT_EQ(header[2], "Menge Rechnung R-1");
    EXPECT_EQ(header[3], "Menge Rechnung R-2");
    // Index 6 exists only with prices, where the header has eight entries; without them it ends at
    // index 5.
    if (c.prices) EXPECT_EQ(header[6], "Preis Rechnung R-2");
    // Right class for the numeric columns only: two quantities, plus two prices when those are
    // shown.
    EXPECT_EQ(p.count("//table/thead/tr/th[@class='n']"), c.prices ? 4u : 2u);
    ASSERT_EQ(p.count("//table/tbody/tr"), kStatuses.size());
    // XPath counts from 1, the vector from 0.
    for (std::size_t i = 1; i <= kStatuses.size(); ++i) {
      std::vector<std::string> want = {"N-" + kStatuses[i - 1], "Artikel " + kStatuses[i - 1], "1", "2", "Stück"};
      if (c.prices) want.insert(want.end(), {"1,00", "1,50"});
      // Every row carries the note "Hinweis", but the "ok" row must show the fixed label in its
      // place.
      want.push_back(kStatuses[i - 1] == "ok" ? "✓ stimmt" : "Hinweis");
      EXPECT_EQ(p.all("//table/tbody/tr[" + std::to_string(i) + "]/td"), want) << c.prices << " " << i;
    }
    // Key and net amounts are not shown.
    EXPECT_EQ(p.count("//*[contains(text(), 'id:') or contains(text(), '111,11')]"), 0u);
  }
}

TEST_F(ReportTest, RowsCarryStatusClassAndDiffMarks) {
  struct Case { std::string status; std::string qtyClass, priceClass; };
  const Case cases[] = {
      {"ok", "n", "n"},
      {"menge", "n diff", "n"},
      {"preis", "n", "n diff"},
      {"menge-preis", "n diff", "n diff"},
      {"nur-a", "n", "n"},
      {"nur-b", "n", "n"},
  };
  std::vector<Row> rows;
  for (const auto& c : cases) rows.push_back(row(c.status, "x"));
  Page p = render(result(rows, true));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string tr = "//table/tbody/tr[" + std::to_string(i + 1) + "]";
    EXPECT_EQ(p.one(tr + "/@class"), cases[i].status);
    // Of the eight cells only five have a class: both quantities, both prices and the result.
    // Number, name and unit have none, so they leave no entry in this list.
    EXPECT_EQ(p.all(tr + "/td/@class"),
              (std::vector<std::string>{cases[i].qtyClass, cases[i].qtyClass, cases[i].priceClass, cases[i].priceClass, "st"}))
        << cases[i].status;
  }
}

// A row can count as matching and still have a note, here about differing units. The status
// decides the result cell, so the note is not shown.
TEST_F(ReportTest, OkRowShowsTickEvenWithUnitNote) {
  Page p = render(result({row("ok", "Einheit Stück / kg")}, true));
  EXPECT_EQ(p.one("//td[@class='st']"), "✓ stimmt");
}

// Covers the wording for zero, one and several issues. A comparison without rows has zero issues
// and reads as full agreement.
TEST_F(ReportTest, SummaryCountsIssues) {
  struct Case { std::vector<std::string> statuses; std::string text, cls; };
  const Case cases[] = {
      {{}, "Alle Positionen stimmen überein.", "sum ok"},
      {{"ok", "ok"}, "Alle Positionen stimmen überein.", "sum ok"},
      {{"ok", "nur-b"}, "1 Position weicht ab.", "sum bad"},
      {{"menge", "preis", "nur-a", "ok"}, "3 Positionen weichen ab.", "sum bad"},
  };
  for (const auto& c : cases) {
    std::vector<Row> rows;
    for (const auto& s : c.statuses) rows.push_back(row(s));
    Page p = render(result(rows, false));
    EXPECT_EQ(p.count("//table/tbody/tr"), c.statuses.size());
    // The header row stays even when the table has no rows.
    EXPECT_EQ(p.count("//table/thead/tr"), 1u);
    EXPECT_EQ(p.one("//p[starts-with(@class, 'sum')]"), c.text);
    EXPECT_EQ(p.one("//p[starts-with(@class, 'sum')]/@class"), c.cls);
  }
}

TEST_F(ReportTest, NotesBlockOnlyWithNotes) {
  Result r = result({}, true);
  // With Notes empty the whole block is left out, not just its paragraphs.
  EXPECT_EQ(render(r).count("//*[@class='notes']"), 0u);
  r.Notes = {"Erste Notiz.", "Zweite Notiz."};
  EXPECT_EQ(render(r).all("//div[@class='notes']/p"), r.Notes);
}

TEST_F(ReportTest, HeadingSidesAndSubLine) {
  Page p = render(result({}, true));
  EXPECT_EQ(p.one("/html/@lang"), "de");
  EXPECT_EQ(p.one("//title"), "Abgleich Rechnung R-1 vom 05.03.2024 – Gutschrift G-1");
  EXPECT_EQ(p.one("//h1"), "Positionen beider Belege");
  EXPECT_EQ(p.one("//p[@class='sub']"),
            "Abgleich nach Artikelnummer (ersatzweise Bezeichnung). Links: Rechnung, rechts: Gutschrift.");
  EXPECT_EQ(p.all("//div[@class='sides']/div[@class='side']/b"),
            (std::vector<std::string>{"Rechnung R-1 vom 05.03.2024", "Gutschrift G-1"}));
  // An empty Info still produces its div, hence the empty second entry.
  EXPECT_EQ(p.all("//div[@class='side']/div[@class='info']"),
            (std::vector<std::string>{"Muster GmbH \u00B7 netto 10,00 EUR", ""}));
}

TEST_F(ReportTest, SelfContainedWithStrictPolicyAndReadySignal) {
  Page p = render(result({row("ok")}, true));
  EXPECT_EQ(p.one("//meta/@charset"), "utf-8");
  // The page must not refer to any other resource, as it has to display without loading anything.
  EXPECT_EQ(p.count("//*[@src or @href]"), 0u);
  EXPECT_EQ(p.count("//style"), 1u);
  ASSERT_EQ(p.count("//script"), 1u);
  // One string serves both as the expected script text and as input to the expected hash. The hash
  // covers everything between the script tags, so even a changed space in the template alters the
  // policy and needs a change here.
  const std::string ready = "window.__ovnReady = true; window.parent.postMessage({ovn: \"ready\"}, \"*\");";
  EXPECT_EQ(p.one("//script"), ready);
  // Only that script may run: the policy names its hash instead of allowing inline scripts.
  EXPECT_EQ(p.one("//meta[@http-equiv='Content-Security-Policy']/@content"),
            "default-src 'none'; style-src 'unsafe-inline'; script-src " + ScriptHashSource(ready));
}

TEST_F(ReportTest, DocumentTextsStayText) {
  // Holds markup, both kinds of quotes and an ampersand, so a value inserted without escaping
  // would change the parsed page instead of coming back as the same text.
  const std::string hostile = "<b>&\"'</b><script>x()</script>";
  Row r = row("nur-a", hostile);
  // QtyB and PriceB keep their plain values, which is why "2" and "1,50" turn up in the expected
  // cells below.
  r.ItemID = r.Name = r.Unit = r.QtyA = r.PriceA = hostile;
  // The status is written into the class attribute of the row. The second row's status contains a
  // quote and would add an onclick attribute if it could end the value early.
  Result res = result({r, row("x\" onclick=\"y")}, true);
  res.Heading = hostile;
  res.A.Title = res.A.Info = res.A.Kind = hostile;
  res.Notes = {hostile};

  Page p = render(res);
  // The template's own b elements are the side titles, direct children of the side div; any other
  // would come from the data.
  EXPECT_EQ(p.count("//body//b[not(parent::div[@class='side'])]"), 0u);
  EXPECT_EQ(p.count("//script"), 1u);
  EXPECT_EQ(p.count("//@onclick"), 0u);
  EXPECT_EQ(p.one("//h1"), hostile);
  EXPECT_EQ(p.one("//div[@class='notes']/p"), hostile);
  EXPECT_EQ(p.all("//div[@class='side'][1]/*"), (std::vector<std::string>{hostile, hostile}));
  EXPECT_EQ(p.all("//table/tbody/tr[1]/td"),
            (std::vector<std::string>{hostile, hostile, hostile, "2", hostile, hostile, "1,50", hostile}));
  EXPECT_EQ(p.one("//table/tbody/tr[2]/@class"), "x\" onclick=\"y");
  EXPECT_EQ(p.one("//title"), "Abgleich " + hostile + " – Gutschrift G-1");
  // The kind is part of the column label, so it needs escaping in the header too.
  EXPECT_EQ(p.one("//table/thead/tr/th[3]"), "Menge " + hostile);
}

TEST_F(ReportTest, EnglishPage) {
  // Must come before render, because HTML looks up the UI language on each call.
  i18n::SetUI("en");
  const i18n::Lang& en = i18n::UI();
  Page p = render(result({row("menge"), row("ok"), row("nur-a")}, true));
  EXPECT_EQ(p.one("/html/@lang"), "en");
  // Only the labels are translated. The kinds come from the result and stay "Rechnung" and
  // "Gutschrift" on the English page.
  std::vector<std::string> header = {en.S("Art.-Nr."), en.S("Bezeichnung"), en.T("Menge %s", {"Rechnung"}),
                                     en.T("Menge %s", {"Gutschrift"}), en.S("Einheit"), en.T("Preis %s", {"Rechnung"}),
                                     en.T("Preis %s", {"Gutschrift"}), en.S("Ergebnis")};
  EXPECT_EQ(p.all("//table/thead/tr/th"), header);
  EXPECT_EQ(p.one("//td[@class='st' and ../@class='ok']"), en.S("✓ stimmt"));
  // Two of the three rows are not "ok", which selects the plural form.
  EXPECT_EQ(p.one("//p[starts-with(@class, 'sum')]"), en.T("%d Positionen weichen ab.", {2}));
  EXPECT_EQ(p.one("//title"), en.T("Abgleich %s – %s", {"Rechnung R-1 vom 05.03.2024", "Gutschrift G-1"}));
  // Every label is the English catalogue text.
  for (const char* german : {"Art.-Nr.", "Bezeichnung", "Einheit", "Ergebnis", "✓ stimmt", "Menge %s", "Preis %s",
                             "Abgleich %s – %s", "%d Positionen weichen ab.", "%d Position weicht ab.",
                             "Alle Positionen stimmen überein.",
                             "Abgleich nach Artikelnummer (ersatzweise Bezeichnung). Links: %s, rechts: %s."}) {
    // The checks above take their expected text from the same catalogue and would also pass with
    // untranslated entries; comparing with the German text catches those.
    EXPECT_NE(en.S(german), german);
  }
}

}  // namespace
}  // namespace blv::compare
