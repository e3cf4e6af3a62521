// Line rows of the view: positions, columns, detail texts and carry cents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/view.h"
#include "testsupport/doc_builder.h"

namespace blv::render {
namespace {

using testsupport::Day;
using testsupport::DocBuilder;
using testsupport::Item;
using testsupport::Num;
using Strings = std::vector<std::string>;

Options In(const std::string& lang) {
  Options o;
  o.Lang = lang;
  return o;
}

// A baseline line whose fields yield no detail texts while its ID is short, so whatever shows up
// in Details comes from what the test itself adds. Quantity is 1, price 10 and tax rate 19.
model::Line Plain(std::string id, std::vector<model::Line> sub = {}) {
  model::Line l = Item(std::move(id), "Artikel", "1", "H87", "10", "19");
  l.Sub = std::move(sub);
  return l;
}

Strings Positions(const view& v) {
  Strings out;
  for (const auto& r : v.Lines) out.push_back(r.Pos);
  return out;
}

// Two-character IDs stay below the limit; the loop also pins that Plain adds no details, which
// later tests rely on.
TEST(LineRows, ShortIdsArePositions) {
  view v = newView(DocBuilder().Line(Plain("10")).Line(Plain("20")).Line(Plain("30")).Build(), In("de"));
  EXPECT_EQ(Positions(v), (Strings{"10", "20", "30"}));
  EXPECT_FALSE(v.seq);
  EXPECT_EQ(v.posOf.at("20"), "20");
  for (const auto& r : v.Lines) EXPECT_EQ(r.Details, Strings{});
}

// The long ID sits in a sub line, yet the top-level rows change too, because v.seq is one flag for
// the whole view. The nine characters of 4711-0001 exceed the limit of six.
TEST(LineRows, OneLongIdSwitchesEveryLineToSequenceNumbers) {
  model::Document doc = DocBuilder().Line(Plain("1")).Line(Plain("2", {Plain("4711-0001")})).Line(Plain("")).Build();
  view v = newView(doc, In("de"));
  EXPECT_TRUE(v.seq);
  EXPECT_EQ(Positions(v), (Strings{"1", "2", "2.1", "3"}));
  EXPECT_EQ(v.Lines[0].Details, Strings{"Positions-ID: 1"});
  EXPECT_EQ(v.Lines[2].Details, Strings{"Positions-ID: 4711-0001"});
  EXPECT_EQ(v.Lines[3].Details, Strings{}) << "a line without id gets no id detail";
  // Lookup by the original ID keeps working after renumbering, because posOf maps it to the
  // position shown.
  EXPECT_EQ(v.posOf.at("4711-0001"), "2.1");
  EXPECT_EQ(v.Lines[2].LineID, "4711-0001");

  view en = newView(doc, In("en"));
  EXPECT_EQ(en.Lines[2].Details, Strings{"Line ID: 4711-0001"});
}

// The line with ID 7 is the third child and would be 2.3 by its place, but its own short ID takes
// precedence.
TEST(LineRows, PositionsOfLinesWithoutIdComeFromThePlaceInTheTree) {
  model::Document doc = DocBuilder().Line(Plain("1")).Line(Plain("", {Plain(""), Plain(""), Plain("7")})).Build();
  doc.Lines[1].Sub[1].Sub = {Plain("")};
  view v = newView(doc, In("de"));
  EXPECT_EQ(Positions(v), (Strings{"1", "2", "2.1", "2.2", "2.2.1", "7"}));
  std::vector<int32_t> depths;
  for (const auto& r : v.Lines) depths.push_back(r.Depth);
  EXPECT_EQ(depths, (std::vector<int32_t>{0, 0, 1, 1, 2, 1}));
}

// Counting bytes would treat six umlauts as twelve and switch the numbering. The third case hides
// its seven-character ID two levels down, and an empty list has no long ID.
TEST(LongLineIDs, CountsCodePointsAtEveryDepth) {
  EXPECT_FALSE(longLineIDs({Plain("ÄÖÜäöü")})) << "six characters in twelve bytes";
  EXPECT_TRUE(longLineIDs({Plain("ÄÖÜäöüß")}));
  EXPECT_TRUE(longLineIDs({Plain("1", {Plain("2", {Plain("1234567")})})}));
  EXPECT_FALSE(longLineIDs({}));
}

// Net is 2.5 × 1.255 = 3.1375, rounded to 3,14. The base quantity of 100 is set after Item has
// built the line and addLines prints NetAmount as stored, so the row does not divide by it.
TEST(LineRows, ColumnsOfAPricedLine) {
  model::Line l = Item("1", "Schraube", "2.500", "H87", "1.255", "7.5");
  l.PriceBaseQty = Num("100");
  l.BuyerItemID = "B-9";
  l.AttachmentKeys = {"A2", "A1"};
  l.Optional = true;
  model::Line same = Item("2", "Mutter", "1", "HUR", "3", "19");
  same.PriceBaseQty = Num("1.00");
  same.SellerItemID = " ";
  same.BuyerItemID = "B-10";
  view v = newView(DocBuilder().Line(l).Line(same).Build(), In("de"));

  const lineView& r = v.Lines[0];
  EXPECT_EQ(r.ItemID, "B-9");
  EXPECT_EQ(r.Name, "Schraube");
  EXPECT_EQ(r.Qty, "2,5");
  EXPECT_EQ(r.Unit, "Stück");
  EXPECT_EQ(r.Price, "1,255 / 100") << "price base quantity other than 1";
  EXPECT_EQ(r.Tax, "7,5 %");
  EXPECT_EQ(r.Net, "3,14");
  EXPECT_EQ(r.NetCents, 314);
  EXPECT_EQ(r.Attach, (Strings{"A2", "A1"}));
  EXPECT_TRUE(r.Optional);
  EXPECT_EQ(v.Lines[1].Price, "3,00");
  EXPECT_EQ(v.Lines[1].ItemID, "B-10") << "a blank seller number gives way to the buyer's";

  view en = newView(DocBuilder().Line(l).Line(same).Build(), In("en"));
  EXPECT_EQ(en.Lines[0].Qty, "2.5");
  EXPECT_EQ(en.Lines[0].Unit, "pcs");
  EXPECT_EQ(en.Lines[0].Price, "1.255 / 100");
  EXPECT_EQ(en.Lines[0].Tax, "7.5%");
  EXPECT_EQ(en.Lines[1].Unit, "hrs");
}

// The first line promotes its description to the name and must not repeat it; the second has both,
// so the description stays a detail.
TEST(LineRows, BlankNameShowsTheDescriptionOnce) {
  model::Line l = Plain("1");
  l.Name = "  ";
  l.Description = "Wartung Heizung";
  model::Line both = Plain("2");
  both.Description = "Edelstahl A2";
  view v = newView(DocBuilder().Line(l).Line(both).Build(), In("de"));
  EXPECT_EQ(v.Lines[0].Name, "Wartung Heizung");
  EXPECT_EQ(v.Lines[0].Details, Strings{});
  EXPECT_EQ(v.Lines[1].Name, "Artikel");
  EXPECT_EQ(v.Lines[1].Details, Strings{"Edelstahl A2"});
}

// The sub line nets 2 × 12.345 = 24,69 and shows it, but its cents stay 0 because addLines fills
// them at depth 0 alone.
TEST(LineRows, SubLinesShowPricesButCarryNoCents) {
  model::Line group = Item("1", "Paket", "1", "H87", "100", "19");
  group.Sub = {Item("1.1", "Teil", "2", "H87", "12.345", "19")};
  view v = newView(DocBuilder().Line(group).Build(), In("de"));
  ASSERT_EQ(v.Lines.size(), 2u);
  EXPECT_EQ(v.Lines[0].NetCents, 10000);
  EXPECT_EQ(v.Lines[1].Net, "24,69");
  EXPECT_EQ(v.Lines[1].Price, "12,345");
  EXPECT_EQ(v.Lines[1].NetCents, 0);
}

// The line does have a price; the document kind leaves v.HasPrices off and the three money columns
// empty. Details do not depend on that flag, so batch and tax category still appear.
TEST(LineRows, DespatchAdviceHasQuantitiesButNoPrices) {
  model::Line l = Item("1", "Palette", "3", "H87", "10", "19");
  l.TaxCategory = "AE";
  l.Lots = {"L-1"};
  view v = newView(DocBuilder(model::Kind::DespatchAdvice).Line(l).Build(), In("de"));
  const lineView& r = v.Lines[0];
  EXPECT_EQ(r.Qty, "3");
  EXPECT_EQ(r.Unit, "Stück");
  EXPECT_EQ(r.Price, "");
  EXPECT_EQ(r.Tax, "");
  EXPECT_EQ(r.Net, "");
  EXPECT_EQ(r.NetCents, 0);
  EXPECT_EQ(r.Details,
            (Strings{"Charge: L-1", "Steuer: Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)"}));
}

// Comparing whole vectors pins the order of the blocks in AddDetails as well as the wording. The
// ten-character ID is needed for the first entry, and 12.00 must differ from the price of 10 for
// the list price.
TEST(LineRows, AllDetailKindsInTheirOrder) {
  model::Line l = Item("POS-000001", "Schraube", "5", "H87", "10", "0", "Z");
  l.Description = "Edelstahl";
  l.Notes = {"Hinweis A", "Hinweis B"};
  l.Period.Start = Day("2025-02-01");
  l.Period.End = Day("2025-02-28");
  l.SellerItemID = "S-1";
  l.BuyerItemID = "B-1";
  l.StandardItemID = "4012345678901";
  l.OrderLineRef = "10";
  l.AccountingRef = "4711";
  l.ObjectID = "OBJ-1";
  l.References = {{"Lieferschein", "LS-1 vom 05.02.2025", ""}};
  l.Attributes = {{"Farbe", "rot", ""}, {"", "lose", ""}};
  l.Classifications = {"12345", "67890"};
  // Lower case exercises the upper-casing before the country lookup.
  l.OriginCountry = "at";
  l.Lots = {"L1", "L2"};
  l.Serials = {"S1"};
  l.BackorderQty = Num("2");
  l.BackorderReason = "folgt";
  l.GrossPrice = Num("12.00");
  l.Allowances = {testsupport::Allowance(false, "2.00", "Aktion")};
  model::Document doc = DocBuilder().Line(l).Build();

  const Strings de = {
      "Positions-ID: POS-000001",
      "Edelstahl",
      "Hinweis A",
      "Hinweis B",
      "Zeitraum: 01.02.2025 – 28.02.2025",
      "Ihre Art.-Nr. B-1 · GTIN/ID 4012345678901",
      "Bestellposition 10 · Kostenstelle/Konto 4711 · Objekt OBJ-1 · Lieferschein LS-1 vom 05.02.2025",
      "Farbe: rot · lose · Klassifikation: 12345, 67890 · Herkunft: Österreich",
      "Charge: L1, L2",
      "Seriennr.: S1",
      "Rückstand: 2 Stück – folgt",
      "Listenpreis 12,00",
      "Aktion: −2,00",
      "Steuer: Nullsatz",
  };
  view v = newView(doc, In("de"));
  EXPECT_EQ(v.Lines[0].Details, de);
  EXPECT_EQ(v.Lines[0].ItemID, "S-1");
  EXPECT_EQ(v.Lines[0].Backorder, "2");

  // Labels and dates are translated, including the date inside the reference text, while free text
  // such as Farbe or Aktion passes through unchanged.
  const Strings en = {
      "Line ID: POS-000001",
      "Edelstahl",
      "Hinweis A",
      "Hinweis B",
      "Period: 1 Feb 2025 – 28 Feb 2025",
      "Your item no. B-1 · GTIN/ID 4012345678901",
      "Order line 10 · Cost centre/account 4711 · Object OBJ-1 · Delivery note LS-1 of 5 Feb 2025",
      "Farbe: rot · lose · Classification: 12345, 67890 · Origin: Austria",
      "Batch: L1, L2",
      "Serial no.: S1",
      "Backorder: 2 pcs – folgt",
      "List price 12.00",
      "Aktion: −2.00",
      "VAT: zero rate",
  };
  EXPECT_EQ(newView(doc, In("en")).Lines[0].Details, en);
}

// Both lines carry the same reference, and only the first is linked to an attachment by key. The
// match needs A2 to be the key of the second attachment, whose ID is DOC-2; DOC-1 is there as a
// non-match.
TEST(LineRows, DocumentReferenceOfALinkedAttachmentIsNotRepeated) {
  model::Line linked = Plain("1");
  linked.AttachmentKeys = {"A2"};
  linked.References = {{"Dokument", "DOC-2", ""}};
  model::Line other = Plain("2");
  other.References = {{"Dokument", "DOC-2", ""}};
  model::Attachment a1, a2;
  a1.ID = "DOC-1";
  a2.ID = "DOC-2";
  model::Document doc = DocBuilder().Line(linked).Line(other).Attachment(a1).Attachment(a2).Build();

  EXPECT_EQ(newView(doc, In("de")).Lines[0].Details, Strings{});
  EXPECT_EQ(newView(doc, In("de")).Lines[1].Details, Strings{"Dokument DOC-2"});
  EXPECT_EQ(newView(doc, In("en")).Lines[1].Details, Strings{"Document DOC-2"});
}

struct AllowanceCase {
  model::AllowanceCharge a;
  const char* lang;
  const char* detail;
};

class LineAllowance : public ::testing::TestWithParam<AllowanceCase> {};

// The comparison covers the full Details vector, so the allowance must yield exactly one text and
// nothing beside it.
TEST_P(LineAllowance, ReasonPercentAndSignedAmount) {
  const auto& c = GetParam();
  model::Line l = Plain("1");
  l.Allowances = {c.a};
  EXPECT_EQ(newView(DocBuilder().Line(l).Build(), In(c.lang)).Lines[0].Details, Strings{c.detail});
}

model::AllowanceCharge AC(bool charge, const char* amount, const char* reason, const char* code, const char* pct) {
  model::AllowanceCharge a = testsupport::Allowance(charge, amount, reason);
  a.ReasonCode = code;
  a.Percent = Num(pct);
  return a;
}

// The second case has a blank reason, so code FC supplies the text; the last has both, and the
// stated reason Treue wins over code 95.
INSTANTIATE_TEST_SUITE_P(Cases, LineAllowance,
                         ::testing::Values(AllowanceCase{AC(false, "5.00", "", "", ""), "de", "Nachlass: −5,00"},
                                           AllowanceCase{AC(true, "3", " ", "FC", "10"), "de", "Frachtkosten 10 %: +3,00"},
                                           AllowanceCase{AC(true, "1234.5", "", "", ""), "en", "Charge: +1,234.50"},
                                           AllowanceCase{AC(false, "", "", "95", "2.5"), "en", "Discount 2.5%"},
                                           AllowanceCase{AC(false, "1", "Treue", "95", ""), "de", "Treue: −1,00"}));

// An unknown category such as XY is shown as the code itself instead of being dropped.
TEST(LineRows, TaxCategoryOtherThanStandardIsNamed) {
  const std::pair<const char*, Strings> cases[] = {
      {"S", {}},
      {"", {}},
      {"AE", {"Steuer: Steuerschuldnerschaft des Leistungsempfängers (Reverse Charge)"}},
      {"XY", {"Steuer: XY"}},
  };
  for (const auto& [cat, want] : cases) {
    model::Line l = Plain("1");
    l.TaxCategory = cat;
    EXPECT_EQ(newView(DocBuilder().Line(l).Build(), In("de")).Lines[0].Details, want) << cat;
  }
}

TEST(LineRows, BackorderOnlyWhenNotZero) {
  model::Line zero = Plain("1");
  zero.BackorderQty = Num("0.000");
  model::Line three = Plain("2");
  three.BackorderQty = Num("3");
  three.BackorderReason = "Lieferengpass";
  model::Line noUnit = Plain("3");
  noUnit.Unit = "";
  noUnit.BackorderQty = Num("1.50");
  noUnit.BackorderReason = " ";
  view v = newView(DocBuilder(model::Kind::DespatchAdvice).Line(zero).Line(three).Line(noUnit).Build(), In("de"));
  EXPECT_EQ(v.Lines[0].Backorder, "");
  EXPECT_EQ(v.Lines[0].Details, Strings{});
  EXPECT_EQ(v.Lines[1].Backorder, "3");
  EXPECT_EQ(v.Lines[1].Details, Strings{"Rückstand: 3 Stück – Lieferengpass"});
  EXPECT_EQ(v.Lines[2].Details, Strings{"Rückstand: 1,5"});
}

// Two decimals are the minimum and longer prices are not rounded: 10.5000 loses two zeros,
// 1234.5678 keeps all four decimals.
TEST(LineRows, UnitPricesKeepTheirSignificantDecimals) {
  const std::pair<const char*, const char*> cases[] = {
      {"10", "10,00"}, {"10.5000", "10,50"}, {"0.0820", "0,082"}, {"1234.5678", "1.234,5678"}, {"-0.125", "−0,125"},
  };
  for (const auto& [price, shown] : cases) {
    model::Line l = Plain("1");
    l.Price = Num(price);
    // Differs from each price in the table, so the list price line appears in every case; its
    // three decimals check that UnitPrice formats it too.
    l.GrossPrice = Num("99.999");
    view v = newView(DocBuilder().Line(l).Build(), In("de"));
    EXPECT_EQ(v.Lines[0].Price, shown);
    EXPECT_EQ(v.Lines[0].Details, Strings{"Listenpreis 99,999"});
  }
}

// 10.000 equals the price of 10, so no list price is shown; 11.5 differs and is padded to two
// decimals.
TEST(LineRows, ListPriceOnlyWhenItDiffersNumerically) {
  model::Line same = Plain("1");
  same.GrossPrice = Num("10.000");
  model::Line differs = Plain("2");
  differs.GrossPrice = Num("11.5");
  view v = newView(DocBuilder().Line(same).Line(differs).Build(), In("de"));
  EXPECT_EQ(v.Lines[0].Details, Strings{});
  EXPECT_EQ(v.Lines[1].Details, Strings{"Listenpreis 11,50"});
}

}  // namespace
}  // namespace blv::render
