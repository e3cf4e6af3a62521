/*
 * Checks the comparison on small documents built in memory, from the normalising of text up to the
 * finished rows and sides. Cases are written as texts in L, which line and doc turn into model
 * objects; the tests pass these to Compare and check the Result. Most groups are tables of cases
 * run by one parameterised test, so a new rule usually needs just another entry. The expected
 * texts are German, so the fixtures set the UI language first, and CompareTest sets it back for
 * the test that switches to English.
 */
#include "compare/compare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "compare/internal.h"
#include "i18n/i18n.h"

namespace blv::compare {
namespace {

using model::Document;
using model::Kind;
using model::MustDec;

// A line given by its texts; empty texts stay unset.
struct L {
  // The empty defaults let a case name only the fields it needs, in the order declared here, as
  // designated initialisers require.
  std::string Name{};
  std::string Seller{}, Standard{}, Buyer{};  // article numbers
  std::string Qty{}, Unit{}, Price{}, Base{}, Net{};
};

// Empty text gives an unset number and not zero. The difference matters: a line with neither
// quantity nor net amount is dropped, and an unset value is never reported as a difference.
model::Dec dec(const std::string& s) { return s.empty() ? model::Dec() : MustDec(s); }

model::Line line(const L& l) {
  model::Line ln;
  ln.Name = l.Name;
  ln.SellerItemID = l.Seller;
  ln.StandardItemID = l.Standard;
  ln.BuyerItemID = l.Buyer;
  ln.Quantity = dec(l.Qty);
  ln.Unit = l.Unit;
  ln.Price = dec(l.Price);
  ln.PriceBaseQty = dec(l.Base);
  ln.NetAmount = dec(l.Net);
  return ln;
}

// The lines are optional because the tests of mode, notes and sides look only at the heads of the
// documents.
Document doc(Kind k, const std::string& number, const std::vector<L>& lines = {}) {
  Document d;
  d.Kind = k;
  d.Number = number;
  for (const L& l : lines) d.Lines.push_back(line(l));
  return d;
}

class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
  // The language outlives a test, so without this the English test would change the texts seen by
  // whatever runs after it.
  void TearDown() override { i18n::SetUI("de"); }
};

// ---- normalised text ----

TEST(NormTest, KeepsUpperCasedLettersAndDecimalDigitsOnly) {
  struct Case { std::string_view in, out; };
  // The literal "A\xFF" "B\xC3" is split because a hex escape takes in every hex digit that
  // follows, and B is one.
  const Case cases[] = {
      {"ab-12/3", "AB123"},
      {"AB 123", "AB123"},
      {"Straße", "STRAßE"},                  // simple case mapping keeps ß
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // precomposed é becomes É
      {"e\xCC\x81", "E"},                      // combining accent dropped
      {"-/.,;:!?()[]", ""},
      {"\xD9\xA1\xD9\xA2", "\xD9\xA1\xD9\xA2"},  // Arabic-Indic digits are decimal digits
      {"\xC2\xBD\xE2\x85\xAB", ""},            // ½ and Roman twelve are no decimal digits
      {"A\xFF" "B\xC3", "AB"},                 // invalid UTF-8 dropped
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::Norm(c.in), c.out) << c.in;
}

// ---- flow order and mode ----

struct ModeCase {
  // The kinds in the order in which they are passed to Compare, which need not be the order of the
  // result.
  Kind first, second;
  const char* mode;
  const char* a;  // number of the document that becomes A
  const char* heading;
  bool prices;
};
// GoogleTest calls this to name the case in its messages; without it a struct is printed as raw
// bytes.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << static_cast<int>(c.first) << "+" << static_cast<int>(c.second) << " -> " << c.mode;
}

class FlowOrderTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(FlowOrderTest, OrdersByBusinessFlowAndPicksMode) {
  const auto& c = GetParam();
  // The two numbers serve as markers: they show up at the end of the titles and so reveal which
  // document became A.
  Document first = doc(c.first, "erster"), second = doc(c.second, "zweiter");
  Result r = Compare(first, second);
  EXPECT_EQ(r.Mode, c.mode);
  EXPECT_EQ(r.Heading, c.heading);
  EXPECT_EQ(r.Prices, c.prices);
  // The case names only the document expected as A; the other one has to be B.
  const std::string b = std::string(c.a) == "erster" ? "zweiter" : "erster";
  EXPECT_TRUE(r.A.Title.ends_with(c.a)) << r.A.Title;
  EXPECT_TRUE(r.B.Title.ends_with(b)) << r.B.Title;
}

constexpr const char* kDelivered = "Gelieferte gegen berechnete Mengen";
constexpr const char* kQuoted = "Angebotene gegen berechnete Preise und Mengen";
constexpr const char* kQuantities = "Mengen beider Belege";
constexpr const char* kItems = "Positionen beider Belege";

// Pairs of equal rank keep the order given, which can decide the mode: a quotation before a
// document of another kind gives "angebot", the reverse gives "rechnung", because only the kind of
// A is looked at. An invoice passed before a despatch advice is swapped and so still gives
// "lieferung".
INSTANTIATE_TEST_SUITE_P(
    KindPairs, FlowOrderTest,
    ::testing::Values(
        ModeCase{Kind::Invoice, Kind::Quotation, "angebot", "zweiter", kQuoted, true},
        ModeCase{Kind::Quotation, Kind::CreditNote, "angebot", "erster", kQuoted, true},
        ModeCase{Kind::Quotation, Kind::Quotation, "angebot", "erster", kQuoted, true},
        ModeCase{Kind::DespatchAdvice, Kind::Invoice, "lieferung", "erster", kDelivered, false},
        ModeCase{Kind::Invoice, Kind::DespatchAdvice, "lieferung", "zweiter", kDelivered, false},
        ModeCase{Kind::CreditNote, Kind::DespatchAdvice, "lieferung", "zweiter", kDelivered, false},
        ModeCase{Kind::Quotation, Kind::DespatchAdvice, "allgemein", "erster", kQuantities, false},
        ModeCase{Kind::DespatchAdvice, Kind::Quotation, "allgemein", "zweiter", kQuantities, false},
        ModeCase{Kind::DespatchAdvice, Kind::DespatchAdvice, "allgemein", "erster", kQuantities, false},
        ModeCase{Kind::Other, Kind::DespatchAdvice, "allgemein", "erster", kQuantities, false},
        ModeCase{Kind::Invoice, Kind::Invoice, "rechnung", "erster", kItems, true},
        ModeCase{Kind::CreditNote, Kind::Invoice, "rechnung", "zweiter", kItems, true},
        ModeCase{Kind::Invoice, Kind::CreditNote, "rechnung", "erster", kItems, true},
        ModeCase{Kind::Other, Kind::Invoice, "rechnung", "erster", kItems, true},
        ModeCase{Kind::Invoice, Kind::Other, "rechnung", "zweiter", kItems, true},
        ModeCase{Kind::Other, Kind::Quotation, "rechnung", "erster", kItems, true},
        ModeCase{Kind::Quotation, Kind::Other, "angebot", "erster", kQuoted, true}));

// ---- notes on the whole documents ----

struct NotesCase {
  const char* name;
  // Only the second document varies in kind; the first is an invoice in every case.
  Kind kindB;
  const char *sellerA, *vatA, *sellerB, *vatB;
  const char *orderA, *orderB;
  const char *curA, *curB;
  std::vector<std::string> notes;
  bool prices;
};
void PrintTo(const NotesCase& c, std::ostream* os) { *os << c.name; }

class NotesTest : public ::testing::TestWithParam<NotesCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(NotesTest, NotesSendersOrdersAndCurrencies) {
  const auto& c = GetParam();
  // With a despatch advice as b the two are swapped inside Compare, so the notes would name the
  // values of b first.
  Document a = doc(Kind::Invoice, "1"), b = doc(c.kindB, "2");
  a.Seller.Name = c.sellerA;
  a.Seller.VATID = c.vatA;
  b.Seller.Name = c.sellerB;
  b.Seller.VATID = c.vatB;
  a.OrderRef = c.orderA;
  b.OrderRef = c.orderB;
  a.Currency = c.curA;
  b.Currency = c.curB;
  Result r = Compare(a, b);
  // Compares the whole list, so the order of the notes counts as well: sender, order number,
  // currency.
  EXPECT_EQ(r.Notes, c.notes);
  EXPECT_EQ(r.Prices, c.prices);
}

// The note quotes the names as read and not in their normalised form.
const std::string kSenders = "Die Belege stammen von verschiedenen Absendern (Muster GmbH / Beispiel AG).";

// Names, VAT IDs and order numbers are compared normalised, so "DE 123" equals "de123" and
// "PO-4711" equals "po 4711". Currency codes are compared as they stand, so "EUR" and "eur" differ
// and prices are switched off. With a despatch advice they were off from the start, and the same
// pair brings no note. An order number or currency missing on one side is no difference.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesTest,
    ::testing::Values(
        NotesCase{"NamesNormaliseAlike", Kind::Invoice, "Muster GmbH", "DE1", "MUSTER-GMBH", "DE2", "", "", "", "", {}, true},
        NotesCase{"SameVATID", Kind::Invoice, "Muster GmbH", "DE 123", "Beispiel AG", "de123", "", "", "", "", {}, true},
        NotesCase{"NoVATIDs", Kind::Invoice, "Muster GmbH", "", "Beispiel AG", "", "", "", "", "", {}, true},
        NotesCase{"NamesAndVATIDsDiffer", Kind::Invoice, "Muster GmbH", "DE1", "Beispiel AG", "DE2", "", "", "", "",
                  {kSenders}, true},
        NotesCase{"OrderNumbersNormaliseAlike", Kind::Invoice, "", "", "", "", "PO-4711", "po 4711", "", "", {}, true},
        NotesCase{"OrderNumbersDiffer", Kind::Invoice, "", "", "", "", "PO-4711", "PO-4712", "", "",
                  {"Unterschiedliche Bestellnummern: PO-4711 / PO-4712."}, true},
        NotesCase{"OneOrderNumberMissing", Kind::Invoice, "", "", "", "", "PO-4711", "", "", "", {}, true},
        NotesCase{"CurrenciesDifferInCase", Kind::Invoice, "", "", "", "", "", "", "EUR", "eur",
                  {"Unterschiedliche Währungen: EUR / eur – Preise sind nicht vergleichbar."}, false},
        NotesCase{"CurrenciesInQuantityMode", Kind::DespatchAdvice, "", "", "", "", "", "", "EUR", "eur", {}, false},
        NotesCase{"OneCurrencyMissing", Kind::Invoice, "", "", "", "", "", "", "EUR", "", {}, true},
        NotesCase{"AllThreeInOrder", Kind::Invoice, "Muster GmbH", "DE1", "Beispiel AG", "DE2", "A-1", "B-2", "EUR",
                  "USD",
                  {kSenders, "Unterschiedliche Bestellnummern: A-1 / B-2.",
                   "Unterschiedliche Währungen: EUR / USD – Preise sind nicht vergleichbar."},
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// The prices 1.00 and 1.50 are still shown, but after the currency note they no longer count, so
// the row is "ok" and there is no issue.
TEST_F(CompareTest, CurrencyNoteSilencesPriceDifferences) {
  Document a = doc(Kind::Invoice, "1", {{.Name = "Schraube", .Seller = "S1", .Qty = "2", .Price = "1.00"}});
  Document b = doc(Kind::Invoice, "2", {{.Name = "Schraube", .Seller = "S1", .Qty = "2", .Price = "1.50"}});
  a.Currency = "EUR";
  b.Currency = "CHF";
  Result r = Compare(a, b);
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0].Status, "ok");
  EXPECT_EQ(r.Rows[0].PriceA, "1,00");
  EXPECT_EQ(r.Rows[0].PriceB, "1,50");
  EXPECT_EQ(r.Issues, 0);
}

// ---- matching of lines ----

struct Want {
  // The texts expected in one row; quantities and prices are covered by other tests.
  std::string Key, ItemID, Name, Status, Note;
};
struct MatchCase {
  const char* name;
  std::vector<L> a, b;
  // One entry per row in the expected order: the articles of a first, then those found only in b.
  std::vector<Want> rows;
};
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchTest : public ::testing::TestWithParam<MatchCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(MatchTest, MatchesByArticleNumberElseByName) {
  const auto& c = GetParam();
  // Two invoices rank alike, so the lines of c.a stay on side A and the expected rows can rely on
  // it.
  Result r = Compare(doc(Kind::Invoice, "A", c.a), doc(Kind::Invoice, "B", c.b));
  // Fatal, as the loop below indexes r.Rows by the number of expected rows.
  ASSERT_EQ(r.Rows.size(), c.rows.size());
  // Counted from the expected rows, so that Issues is checked against the table and not against
  // the result itself.
  int64_t issues = 0;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const Row& got = r.Rows[i];
    const Want& w = c.rows[i];
    EXPECT_EQ(got.Key, w.Key) << i;
    EXPECT_EQ(got.ItemID, w.ItemID) << i;
    EXPECT_EQ(got.Name, w.Name) << i;
    EXPECT_EQ(got.Status, w.Status) << i;
    EXPECT_EQ(got.Note, w.Note) << i;
    if (w.Status != "ok") ++issues;
  }
  EXPECT_EQ(r.Issues, issues);
}

// The fallback to names works in one direction: a numbered line of A may take a line of B known by
// name, but a named line of A does not find a numbered one in B. In the case of the two "Dübel"
// lines, D-6 takes the only line of B before any row is built, so the named twin is left as
// "nur-a" although it comes first. Numbers such as "--" count as missing, and the names "---" and
// "..." both end up under the key "name:" and therefore match.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchTest,
    ::testing::Values(
        MatchCase{"NumbersNormaliseAlike",
                  {{.Name = "Schraube", .Seller = "ABC-123", .Qty = "1"}},
                  {{.Name = "Bolzen", .Seller = "abc 123", .Qty = "1"}},
                  {{"id:ABC123", "ABC-123", "Schraube", "ok", ""}}},
        MatchCase{"SellerNumberMeetsBuyerNumber",
                  {{.Name = "Schraube", .Seller = "4711", .Qty = "1"}},
                  {{.Name = "Schraube", .Buyer = "4711", .Qty = "1"}},
                  {{"id:4711", "4711", "Schraube", "ok", ""}}},
        MatchCase{"SellerNumberBeforeStandardAndBuyer",
                  {{.Name = "Mutter", .Seller = "S-1", .Standard = "4000001", .Buyer = "K-1", .Qty = "1"}},
                  {{.Name = "Mutter", .Standard = "4000001", .Qty = "1"}},
                  {{"id:S1", "S-1", "Mutter", "nur-a", "fehlt in Rechnung"},
                   {"id:4000001", "4000001", "Mutter", "nur-b", "nicht in Rechnung"}}},
        MatchCase{"PunctuationNumberFallsThroughToNext",
                  {{.Name = "Mutter", .Seller = "--", .Standard = "4000001", .Qty = "1"}},
                  {{.Name = "Mutter", .Standard = "4000001", .Qty = "1"}},
                  {{"id:4000001", "4000001", "Mutter", "ok", ""}}},
        MatchCase{"NumberedLineMeetsNamedLine",
                  {{.Name = "Schraube M4", .Seller = "S-4", .Qty = "3"}},
                  {{.Name = "schraube m4", .Qty = "3"}},
                  {{"id:S4", "S-4", "Schraube M4", "ok", ""}}},
        MatchCase{"NamedLineDoesNotMeetNumberedLine",
                  {{.Name = "Schraube M4", .Qty = "3"}},
                  {{.Name = "Schraube M4", .Seller = "S-4", .Qty = "3"}},
                  {{"name:SCHRAUBEM4", "", "Schraube M4", "nur-a", "fehlt in Rechnung"},
                   {"id:S4", "S-4", "Schraube M4", "nur-b", "nicht in Rechnung"}}},
        MatchCase{"NameFallbackTakesTheNamedLineFromItsNamedTwin",
                  {{.Name = "Dübel", .Qty = "1"}, {.Name = "Dübel", .Seller = "D-6", .Qty = "1"}},
                  {{.Name = "Dübel", .Qty = "1"}},
                  {{"name:DÜBEL", "", "Dübel", "nur-a", "fehlt in Rechnung"},
                   {"id:D6", "D-6", "Dübel", "ok", ""}}},
        MatchCase{"LinesOfOneArticleAreSummed",
                  {{.Name = "Kabel", .Seller = "K1", .Qty = "3", .Price = "2"}, {.Name = "Kabel lang", .Seller = "K1", .Qty = "2", .Price = "2"}},
                  {{.Name = "Kabel", .Seller = "K1", .Qty = "5", .Price = "2"}},
                  {{"id:K1", "K1", "Kabel", "ok", ""}}},
        MatchCase{"PunctuationNamesShareTheEmptyNameKey",
                  {{.Name = "---", .Qty = "1"}},
                  {{.Name = "...", .Qty = "1"}},
                  {{"name:", "", "---", "ok", ""}}},
        MatchCase{"UnmatchedRowsInOrder",
                  {{.Name = "a", .Seller = "1", .Qty = "1"}, {.Name = "b", .Seller = "2", .Qty = "1"}},
                  {{.Name = "d", .Seller = "4", .Qty = "1"}, {.Name = "b", .Seller = "2", .Qty = "1"}, {.Name = "c", .Seller = "3", .Qty = "1"}},
                  {{"id:1", "1", "a", "nur-a", "fehlt in Rechnung"},
                   {"id:2", "2", "b", "ok", ""},
                   {"id:4", "4", "d", "nur-b", "nicht in Rechnung"},
                   {"id:3", "3", "c", "nur-b", "nicht in Rechnung"}}},
        MatchCase{"NoLines", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompareTest, SummedRowShowsFirstLineTextsAndSums) {
  // Both lines share the key "id:K1", so they become one entry: the quantities add up to 3 + 2.5 =
  // 5.5 and the net amounts to 6 + 5.5 = 11.5. Name, unit and price come from the first line, even
  // though the second states another unit.
  Document a = doc(Kind::Invoice, "A",
                   {{.Name = "Kabel", .Seller = "K1", .Qty = "3", .Unit = "MTR", .Price = "2", .Net = "6"},
                    {.Name = "Kabel lang", .Seller = "K1", .Qty = "2.5", .Unit = "KGM", .Price = "9", .Net = "5.5"}});
  Document b = doc(Kind::Invoice, "B", {{.Name = "Kabel", .Seller = "K1", .Qty = "5.5", .Unit = "MTR", .Price = "2"}});
  Result r = Compare(a, b);
  ASSERT_EQ(r.Rows.size(), 1u);
  const Row& row = r.Rows[0];
  EXPECT_EQ(row.Name, "Kabel");
  // The code MTR is shown as the unit's short name; KGM from the second line leaves no trace and
  // brings no note.
  EXPECT_EQ(row.Unit, "m");
  EXPECT_EQ(row.QtyA, "5,5");
  EXPECT_EQ(row.PriceA, "2,00");  // the later price of the article is ignored
  EXPECT_EQ(row.NetA, "11,50");
  EXPECT_EQ(row.NetB, "");        // no line brought a net amount
  // A net amount on one side only does not make a difference.
  EXPECT_EQ(row.Status, "ok");
}

// The group has no quantity and is passed over, but its sub-lines are visited. Of these the text
// line drops out, while the line with a net amount and no quantity stays as an article with an
// empty quantity.
TEST_F(CompareTest, GroupAndTextLinesTakeNoPart) {
  Document a = doc(Kind::Invoice, "A");
  model::Line group = line({.Name = "Gruppe", .Seller = "G"});
  group.Sub.push_back(line({.Name = "Teil", .Seller = "T1", .Qty = "2"}));
  group.Sub.push_back(line({.Name = "Hinweis", .Seller = "H"}));                 // text line
  group.Sub.push_back(line({.Name = "Pauschale", .Seller = "P", .Net = "50"}));  // net amount, no quantity
  a.Lines.push_back(group);
  Document b = doc(Kind::Invoice, "B", {{.Name = "Teil", .Seller = "T1", .Qty = "2"}});

  Result r = Compare(a, b);
  // "T1" is in both documents and "P" only in A; "G" and "H" must not appear.
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0].Key, "id:T1");
  EXPECT_EQ(r.Rows[0].Status, "ok");
  EXPECT_EQ(r.Rows[1].Key, "id:P");
  EXPECT_EQ(r.Rows[1].Status, "nur-a");
  EXPECT_EQ(r.Rows[1].QtyA, "");
  EXPECT_EQ(r.Rows[1].NetA, "50,00");
}

// Its own quantity makes the group an article like any other, so the group and its part each give
// a row, the group first.
TEST_F(CompareTest, GroupLineWithQuantityTakesPart) {
  model::Line group = line({.Name = "Satz", .Seller = "SATZ", .Qty = "1"});
  group.Sub.push_back(line({.Name = "Teil", .Seller = "T1", .Qty = "2"}));
  Document a = doc(Kind::Invoice, "A");
  a.Lines.push_back(group);
  Result r = Compare(a, doc(Kind::Invoice, "B"));
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0].Key, "id:SATZ");
  EXPECT_EQ(r.Rows[1].Key, "id:T1");
}

// ---- quantities, prices and units of one matched article ----

struct DiffCase {
  const char* name;
  // Either an invoice or a despatch advice; neither ranks after the invoice on the other side, so
  // a stays side A.
  Kind kindA;
  // Name and article number are left out here, since the test sets them for both lines.
  L a, b;
  const char* status;
  const char* note;
  // The prices as shown, rounded to two decimals, while the comparison uses the unrounded values.
  const char *priceA, *priceB;
};
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DiffTest : public ::testing::TestWithParam<DiffCase> {
 protected:
  void SetUp() override { i18n::SetUI("de"); }
};

TEST_P(DiffTest, ClassifiesAndNotesTheDifference) {
  const auto& c = GetParam();
  // Copies, because the parameter is const. Equal name and number make sure that the two lines
  // meet in a single row.
  L a = c.a, b = c.b;
  a.Name = b.Name = "Artikel";
  a.Seller = b.Seller = "X1";
  Result r = Compare(doc(c.kindA, "A", {a}), doc(Kind::Invoice, "B", {b}));
  ASSERT_EQ(r.Rows.size(), 1u);
  EXPECT_EQ(r.Rows[0].Status, c.status);
  EXPECT_EQ(r.Rows[0].Note, c.note);
  EXPECT_EQ(r.Rows[0].PriceA, c.priceA);
  EXPECT_EQ(r.Rows[0].PriceB, c.priceB);
  // With just one row, the count is 1 for every status other than "ok".
  EXPECT_EQ(r.Issues, std::string(c.status) == "ok" ? 0 : 1);
}

// Price differences up to and including 0.005 pass: 1.004 against 1.009 is "ok", 1.000 against
// 1.006 is not. A price of 10 per 3 becomes 3.333333, which is less than 0.005 away from 3.338, so
// the row is "ok" although 3,33 and 3,34 are shown. Units are compared by code, so C62 and H87
// bring a note in which both sides read "Stück", and the status stays "ok".
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffTest,
    ::testing::Values(
        DiffCase{"Equal", Kind::Invoice, {.Qty = "5", .Price = "2"}, {.Qty = "5", .Price = "2"}, "ok", "", "2,00", "2,00"},
        DiffCase{"QuantityLess", Kind::Invoice, {.Qty = "10"}, {.Qty = "8"}, "menge", "Menge \u22122", "", ""},
        DiffCase{"QuantityMore", Kind::Invoice, {.Qty = "8"}, {.Qty = "10"}, "menge", "Menge +2", "", ""},
        DiffCase{"QuantityFraction", Kind::Invoice, {.Qty = "1.25"}, {.Qty = "1"}, "menge", "Menge \u22120,25", "", ""},
        DiffCase{"QuantityAndPrice", Kind::Invoice, {.Qty = "8", .Price = "1"}, {.Qty = "10", .Price = "1.5"},
                 "menge-preis", "Menge +2, Preis 1,00 → 1,50", "1,00", "1,50"},
        DiffCase{"PriceOnly", Kind::Invoice, {.Qty = "1", .Price = "1.000"}, {.Qty = "1", .Price = "1.006"}, "preis",
                 "Preis 1,00 → 1,01", "1,00", "1,01"},
        DiffCase{"PriceWithinTolerance", Kind::Invoice, {.Qty = "1", .Price = "1.004"}, {.Qty = "1", .Price = "1.009"},
                 "ok", "", "1,00", "1,01"},
        DiffCase{"ScaleDoesNotMatter", Kind::Invoice, {.Qty = "10"}, {.Qty = "10.000"}, "ok", "", "", ""},
        DiffCase{"UnsetQuantityNeverDiffers", Kind::Invoice, {.Net = "5"}, {.Qty = "3", .Net = "5"}, "ok", "", "", ""},
        DiffCase{"UnsetPriceNeverDiffers", Kind::Invoice, {.Qty = "1", .Price = "3"}, {.Qty = "1"}, "ok", "", "3,00", ""},
        DiffCase{"PricePerBaseQuantity", Kind::Invoice, {.Qty = "1", .Price = "250.00", .Base = "100"},
                 {.Qty = "1", .Price = "2.5"}, "ok", "", "2,50", "2,50"},
        DiffCase{"PricePerBaseRoundedToSixPlaces", Kind::Invoice, {.Qty = "1", .Price = "10", .Base = "3"},
                 {.Qty = "1", .Price = "3.338"}, "ok", "", "3,33", "3,34"},
        DiffCase{"BaseQuantityOne", Kind::Invoice, {.Qty = "1", .Price = "250", .Base = "1.00"},
                 {.Qty = "1", .Price = "250"}, "ok", "", "250,00", "250,00"},
        DiffCase{"BaseQuantityZero", Kind::Invoice, {.Qty = "1", .Price = "250", .Base = "0"},
                 {.Qty = "1", .Price = "250"}, "ok", "", "250,00", "250,00"},
        DiffCase{"BaseQuantityNegative", Kind::Invoice, {.Qty = "1", .Price = "250", .Base = "-100"},
                 {.Qty = "1", .Price = "250"}, "ok", "", "250,00", "250,00"},
        DiffCase{"UnitsDifferOnly", Kind::Invoice, {.Qty = "1", .Unit = "C62"}, {.Qty = "1", .Unit = "H87"}, "ok",
                 "Einheit Stück / Stück", "", ""},
        DiffCase{"UnitsDifferWithQuantity", Kind::Invoice, {.Qty = "1", .Unit = "KGM"}, {.Qty = "2", .Unit = "MTR"},
                 "menge", "Menge +1, Einheit kg / m", "", ""},
        DiffCase{"UnitCaseDiffers", Kind::Invoice, {.Qty = "1", .Unit = "kgm"}, {.Qty = "1", .Unit = "KGM"}, "ok",
                 "Einheit kg / kg", "", ""},
        DiffCase{"OneUnitMissing", Kind::Invoice, {.Qty = "1", .Unit = "KGM"}, {.Qty = "1"}, "ok", "", "", ""},
        DiffCase{"PricesNotComparedForDelivery", Kind::DespatchAdvice, {.Qty = "1", .Price = "1"},
                 {.Qty = "1", .Price = "2"}, "ok", "", "1,00", "2,00"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sides ----

TEST_F(CompareTest, SidesNameKindNumberDateAndFacts) {
  Document a = doc(Kind::Invoice, "R-1");
  a.IssueDate = model::Date::FromYMD(std::chrono::year(2024) / 3 / 5);
  a.Seller.Name = "Muster GmbH";
  a.OrderRef = "PO-7";
  a.Currency = "EUR";
  // Both totals are set to different values to show that the one without tax is preferred over the
  // line total.
  a.Totals.TaxExclusive = MustDec("1234.5");
  a.Totals.LineTotal = MustDec("999");
  // An empty number and no date leave the bare kind as title, without a space at its end.
  Document b = doc(Kind::Invoice, "");
  b.Totals.LineTotal = MustDec("-3");

  Result r = Compare(a, b);
  EXPECT_EQ(r.A.Title, "Rechnung R-1 vom 05.03.2024");
  EXPECT_EQ(r.A.Kind, "Rechnung");
  EXPECT_EQ(r.A.Seller, "Muster GmbH");
  EXPECT_EQ(r.A.OrderRef, "PO-7");
  EXPECT_EQ(r.A.Net, "1.234,50");
  EXPECT_EQ(r.A.Currency, "EUR");
  EXPECT_EQ(r.A.Info, "Muster GmbH \u00B7 Bestellung PO-7 \u00B7 netto 1.234,50 EUR");

  EXPECT_EQ(r.B.Title, "Rechnung");
  EXPECT_EQ(r.B.Net, "\u22123,00");  // the line total stands in for a missing net total
  // No seller, order or currency: the parts that are missing leave neither a separator nor a
  // trailing space behind.
  EXPECT_EQ(r.B.Info, "netto \u22123,00");
}

// Such invisible characters could turn round the order of the text around them in a title. They
// are removed from number and seller, so "R-1" appears in Title and Number alike, and the cleaned
// seller goes into Info too.
TEST_F(CompareTest, SidesNameTheDocumentsWithoutBidirectionalControls) {
  Document a = doc(Kind::Invoice, "R-\u2066" "1\u2069");
  a.Seller.Name = "Muster\u202E HbmG";
  Result r = Compare(a, doc(Kind::Invoice, "R-\u202A" "1\u202C"));
  EXPECT_EQ(r.A.Title, "Rechnung R-1");
  EXPECT_EQ(r.A.Number, "R-1");
  EXPECT_EQ(r.A.Seller, "Muster HbmG");
  EXPECT_EQ(r.A.Info, "Muster HbmG");
  EXPECT_EQ(r.B.Title, "Rechnung R-1");
}

// A document of another kind ranks before the despatch advice and so stays A under the general
// title "Beleg". An unset net total gives empty text and not 0,00.
TEST_F(CompareTest, SideWithoutFactsHasEmptyInfo) {
  Result r = Compare(doc(Kind::Other, "7"), doc(Kind::DespatchAdvice, "L-1"));
  EXPECT_EQ(r.A.Title, "Beleg 7");
  EXPECT_EQ(r.A.Kind, "Beleg");
  EXPECT_EQ(r.A.Net, "");
  EXPECT_EQ(r.A.Info, "");
  EXPECT_EQ(r.B.Title, "Lieferschein L-1");
}

// Runs the same path in another language: texts have to come out translated and numbers with the
// comma for thousands and the point for decimals.
TEST_F(CompareTest, EnglishTextsAndNumbers) {
  i18n::SetUI("en");
  Document a = doc(Kind::Invoice, "R-1", {{.Name = "Kabel", .Seller = "K1", .Qty = "1234", .Price = "1"},
                                          {.Name = "Rest", .Seller = "R", .Qty = "2.500"}});
  a.Totals.TaxExclusive = MustDec("1234.5");
  a.Currency = "EUR";
  // The despatch advice is passed second but becomes A, so its 1236 is expected in QtyA and the
  // invoice's 1234 in QtyB.
  Document b = doc(Kind::DespatchAdvice, "L-1", {{.Name = "Kabel", .Seller = "K1", .Qty = "1236"}});
  Result r = Compare(a, b);
  EXPECT_EQ(r.Heading, i18n::UI().S("Gelieferte gegen berechnete Mengen"));
  // Makes sure that a translation exists; the check above would also hold if the German text came
  // back unchanged.
  EXPECT_NE(r.Heading, "Gelieferte gegen berechnete Mengen");
  EXPECT_EQ(r.A.Kind, i18n::UI().S("Lieferschein"));
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0].QtyA, "1,236");
  EXPECT_EQ(r.Rows[0].QtyB, "1,234");
  EXPECT_EQ(r.Rows[0].PriceB, "1.00");
  // 1234 less 1236 gives −2, written with the real minus sign U+2212 and not with a hyphen.
  EXPECT_EQ(r.Rows[0].Note, i18n::UI().T("Menge %s", {"\u22122"}));
  EXPECT_EQ(r.Rows[1].QtyB, "2.5");
  // "Rest" is only in the invoice, which is now B, so the note names the kind of A as the document
  // that lacks it.
  EXPECT_EQ(r.Rows[1].Note, i18n::UI().T("nicht in %s", {r.A.Kind}));
  EXPECT_EQ(r.B.Net, "1,234.50");
}

}  // namespace
}  // namespace blv::compare
