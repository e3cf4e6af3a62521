// The line table: columns, head, item rows, page breaks with carry rows, and allowance rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "pdfexport/internal.h"
#include "pdfexport/test_util.h"

namespace blv::pdfexport {
namespace {

using testutil::Ops;
using testutil::PageOf;
using testutil::Start;
using testutil::TextOp;
using testutil::View;

// Copies of constants that table.cpp keeps in its unnamed namespace. A height changed there has to
// be changed here as well.
constexpr double kHeadH = 6.200752;
constexpr double kNameH = 4.52466;
constexpr double kCarryH = 6.92466;
// Height of an item with a one-line name and nothing else.
constexpr double kPlainItem = 1 + kNameH + 1;

// The net text stays "1,00" whatever cents is. Running sums come from NetCents alone, so a sum
// found on a page cannot stem from an item's own amount text unless it is 1,00.
render::lineView Item(std::string pos, std::string name, int64_t cents) {
  render::lineView l;
  l.Pos = std::move(pos);
  l.Name = std::move(name);
  l.Qty = "1";
  l.Unit = "Stück";
  l.Price = "1,00";
  l.Tax = "19 %";
  l.Net = "1,00";
  l.NetCents = cents;
  return l;
}

// Names count from 1 and are unique, which lets PageOf and TextOp find an item by its exact text.
render::view TableView(std::size_t lines, bool carry, int64_t cents = 100) {
  render::view v = View();
  v.Currency = "EUR";
  v.Carry = carry;
  for (std::size_t i = 1; i <= lines; ++i) v.Lines.push_back(Item(std::to_string(i), "Artikel " + std::to_string(i), cents));
  return v;
}

// The table alone from y on the first page; the job with every page closed.
render::Job Table(const render::view& v, double y = 100, std::unique_ptr<pdfDoc>* keep = nullptr) {
  auto d = Start(v);
  EXPECT_NE(d, nullptr);
  if (!d) return {};
  // The page has to be open before y is set, because newPage places y at the top of the body.
  d->newPage();
  d->y = y;
  d->lineTable();
  d->allowances();
  auto job = finishJob(*d);
  EXPECT_TRUE(job.has_value());
  // Handed over after finishJob, so a test can still read bottom and the links or measure widths
  // with the same fonts.
  if (keep) *keep = std::move(d);
  return job ? std::move(*job) : render::Job{};
}

TEST(LineTable, NoLinesNoTableAndNoSpace) {
  auto d = Start(View());
  ASSERT_NE(d, nullptr);
  d->newPage();
  d->y = 100;
  d->lineTable();
  // The early return comes before the gaps above and below the table, so y is exactly where it
  // was.
  EXPECT_EQ(d->y, 100);
  EXPECT_TRUE(d->rec.pages.back().empty());
}

TEST(LineTable, ColumnsWithAndWithoutPrices) {
  render::view v = TableView(1, false);
  auto d = Start(v);
  ASSERT_NE(d, nullptr);
  auto cols = d->columns();
  ASSERT_EQ(cols.size(), 8u);
  EXPECT_EQ(cols[0].w, 9) << "a narrow position column is 9 mm";
  // 54 mm remain for the name.
  EXPECT_EQ(cols[2].w, 165 - 9 - 19 - 14 - 13 - 21 - 11 - 24);
  EXPECT_EQ(cols[7].title, "Gesamt (EUR)");
  EXPECT_EQ(cols[3].align, "R");
  EXPECT_EQ(cols[4].align, "L");

  v.Lines[0].Pos = "1.2.3.4.5.6.7.8.9.10.11.12";
  v.HasPrices = false;
  // Start takes its view by value, so each change to v needs a new run to show.
  d = Start(v);
  ASSERT_NE(d, nullptr);
  cols = d->columns();
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].w, 18) << "wide positions stop at 18 mm";
  EXPECT_EQ(cols[2].w, 165 - 18 - 21 - 16 - 15);

  v.Lines[0].Pos = "123.45";
  d = Start(v);
  ASSERT_NE(d, nullptr);
  // Same font and size as in columns(), otherwise the two measurements would not agree.
  d->font("r", d->ink(), 9.5);
  const double want = d->w("123.45") + 2.9;
  // Guards the case itself: the width has to lie strictly between the limits, or the check below
  // would only see the clamp again.
  ASSERT_GT(want, 9);
  ASSERT_LT(want, 18);
  EXPECT_NEAR(d->columns()[0].w, want, 1e-9);
}

TEST(LineTable, HeadIsFilledInColourOnlyAndRuledInInk) {
  for (bool color : {true, false}) {
    render::view v = TableView(1, false);
    v.ColorPrint = color;
    const render::Job job = Table(v);
    const auto fills = Ops(job.Pages[0], "fill");
    ASSERT_EQ(fills.size(), color ? 1u : 0u);
    if (color) {
      EXPECT_EQ(fills[0].Color, "#eef0f2");
      // The table starts at 100 and leaves 1 mm above its head.
      EXPECT_EQ(fills[0].Y, 101);
      EXPECT_NEAR(fills[0].H, kHeadH, 1e-12);
    }
    const render::Op title = TextOp(job.Pages[0], "Bezeichnung");
    EXPECT_EQ(title.Font, "sb");
    EXPECT_EQ(title.Size, 8.4);
    const auto lines = Ops(job.Pages[0], "line");
    ASSERT_FALSE(lines.empty());
    // The first line recorded is the rule under the head, since the head is drawn before any item.
    EXPECT_NEAR(lines[0].Y, 101 + kHeadH, 1e-12);
    EXPECT_EQ(lines[0].Width, 0.4);
  }
}

// With carry rows on, a break shows the sum so far under the last item and again under the
// repeated head; with them off only the head repeats.
TEST(LineTable, PageBreakCarriesTheRunningSum) {
  for (bool carry : {true, false}) {
    // 80 plain rows of 6.52466 mm come to about 522 mm, which forces a break.
    const render::Job job = Table(TableView(80, carry, 12345));
    ASSERT_GE(job.Pages.size(), 2u) << carry;
    const int lastOnFirst = [&] {
      int last = 0;
      for (int i = 1; i <= 80; ++i) {
        // PageOf counts from 0, so 0 means the first page. The loop ends with the highest item
        // number found there.
        if (PageOf(job, "Artikel " + std::to_string(i)) == 0) last = i;
      }
      return last;
    }();
    ASSERT_GT(lastOnFirst, 0);
    EXPECT_EQ(PageOf(job, "Artikel " + std::to_string(lastOnFirst + 1)), 1);
    EXPECT_EQ(Ops(job.Pages[1], "text", "Bezeichnung").size(), 1u) << "head repeated";
    // With 20 items on the first page this would be 246900 cents, written "2.469,00".
    const std::string sum = formatCents(12345LL * lastOnFirst);
    if (!carry) {
      EXPECT_EQ(PageOf(job, "Übertrag"), -1);
      EXPECT_EQ(PageOf(job, sum), -1);
      continue;
    }
    const render::Op out = TextOp(job.Pages[0], "Übertrag");
    EXPECT_EQ(out.Font, "i");
    EXPECT_EQ(out.X, 26.2);
    const render::Op outSum = TextOp(job.Pages[0], sum);
    EXPECT_EQ(outSum.Font, "sb");
    const render::Op in = TextOp(job.Pages[1], "Übertrag von Seite 1");
    const render::Op inSum = TextOp(job.Pages[1], sum);
    EXPECT_EQ(inSum.X, outSum.X);
    // The row's text cell starts 1.2 mm below the head, and a text operation's Y lies a further
    // 0.8 of the font size in millimetres down: 22 + 6.200752 + 1.2 + 2.68128 = 32.082032.
    EXPECT_NEAR(in.Y, 22 + kHeadH + 1.2 + 0.8 * 9.5 * 0.3528, 1e-9) << "directly under the repeated head";
    auto d = Start(View());
    d->font("sb", d->ink(), 9.5);
    // X is the left end of the text, so adding the text's width gives the right edge shared with
    // the net column.
    EXPECT_NEAR(inSum.X + d->w(sum), 188.8, 1e-9);
  }
}

TEST(LineTable, EveryItemButTheLastLeavesTheCarryReserve) {
  std::unique_ptr<pdfDoc> d;
  const render::Job job = Table(TableView(200, true), 100, &d);
  ASSERT_GE(job.Pages.size(), 3u);
  const double bottom = d->bottom;
  // The final page is left out: it need not be full, and its last item may enter the reserve.
  for (std::size_t p = 0; p + 1 < job.Pages.size(); ++p) {
    // The item rules (0.2 wide) mark each item's end.
    double lowest = 0;
    for (const auto& op : Ops(job.Pages[p], "line")) {
      // The width tells the rules apart: 0.4 under the head, 0.3 at carry rows, 0.2 under items.
      // No item here is optional, so no strike line of 0.2 gets in the way.
      if (op.Width == 0.2) lowest = std::max(lowest, op.Y);
    }
    EXPECT_LE(lowest, bottom - kCarryH + 1e-9) << "page " << p + 1;
    // The other side of the bound: one more plain item would not have fitted, so the break does
    // not come too early.
    EXPECT_GT(lowest + kPlainItem, bottom - kCarryH) << "page " << p + 1 << " is filled";
  }
}

TEST(LineTable, TheLastItemMayUseTheReserve) {
  render::view v = TableView(2, true);
  auto probe = Start(v);
  ASSERT_NE(probe, nullptr);
  probe->newPage();
  // Head at y+1; two items; the second ends inside the reserve.
  const double y = probe->bottom - 1 - kHeadH - 2 * kPlainItem - kCarryH + 0.5;
  const render::Job job = Table(v, y);
  // After both items y is bottom - kCarryH + 0.5, half a millimetre inside the reserve. Any item
  // but the last would have moved to a new page there.
  EXPECT_EQ(job.Pages.size(), 1u);
  EXPECT_EQ(PageOf(job, "Artikel 2"), 0);
  EXPECT_EQ(PageOf(job, "Übertrag"), -1);
}

TEST(LineTable, HeadNeverStandsAloneAtThePageFoot) {
  for (bool carry : {true, false}) {
    render::view v = TableView(1, carry);
    auto probe = Start(v);
    ASSERT_NE(probe, nullptr);
    probe->newPage();
    // The carry reserve counts even for a single line, because lineTable adds it before setting
    // the head.
    const double fits = probe->bottom - 1 - kHeadH - kPlainItem - (carry ? kCarryH : 0);
    Table(v, fits, &probe);
    EXPECT_EQ(probe->page, 1) << "head, first item and reserve fit exactly";
    // The comparison in lineTable is strict, so an exact fit stays and a hundredth of a millimetre
    // more moves the whole table.
    const render::Job job = Table(v, fits + 0.01);
    ASSERT_EQ(job.Pages.size(), 2u) << carry;
    EXPECT_EQ(PageOf(job, "Bezeichnung"), 1);
    // After the move the head starts at 22, not 23: newPage replaces the y that already held the
    // gap.
    EXPECT_NEAR(TextOp(job.Pages[1], "Bezeichnung").Y, 22 + 1.2 + 0.8 * 8.4 * 0.3528, 1e-9)
        << "from the body top, without the extra millimetre";
  }
}

TEST(LineTable, AnItemTallerThanAPageIsSetOnAFreshPageAndOverflows) {
  render::view v = TableView(2, false);
  // Each one-line detail adds 0.3 + 3.905496 mm, so the second item comes to about 343 mm.
  for (int i = 0; i < 80; ++i) v.Lines[1].Details.push_back("Detail " + std::to_string(i));
  std::unique_ptr<pdfDoc> d;
  const render::Job job = Table(v, 100, &d);
  // Two pages and not three: the break before the item resets onPage to 0, and the item is then
  // drawn whatever its height.
  ASSERT_EQ(job.Pages.size(), 2u);
  EXPECT_EQ(PageOf(job, "Artikel 2"), 1);
  EXPECT_EQ(PageOf(job, "Detail 79"), 1);
  EXPECT_GT(TextOp(job.Pages[1], "Detail 79").Y, d->bottom);
}

TEST(LineTable, NegativeSumsInEnglishUseTheMinusSignAndEnglishSeparators) {
  render::view v = TableView(80, true, -123456);
  v.L = &i18n::Get("en");
  // The labels were built from the German texts in View, so they have to be made again after the
  // language changes.
  v.Lbl = render::newLabels(*v.L);
  const render::Job job = Table(v);
  ASSERT_GE(job.Pages.size(), 2u);
  int onFirst = 0;
  for (int i = 1; i <= 80; ++i) onFirst += PageOf(job, "Artikel " + std::to_string(i)) == 0;
  const std::string want = v.L->Num(formatCents(-123456LL * onFirst));
  // U+2212 takes three bytes in UTF-8, hence the first three bytes.
  EXPECT_EQ(want.substr(0, 3), "\u2212");
  EXPECT_NE(want.find(','), std::string::npos);
  EXPECT_EQ(want.substr(want.size() - 3, 1), ".");
  EXPECT_EQ(Ops(job.Pages[0], "text", want).size(), 1u) << want;
  EXPECT_EQ(Ops(job.Pages[1], "text", want).size(), 1u);
  EXPECT_EQ(PageOf(job, "Carried forward from page 1"), 1);
}

TEST(LineTable, ItemNumberShowsTwoLinesAndTheRowMakesRoomForThem) {
  render::view v = TableView(2, false);
  v.Lines[0].ItemID = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::unique_ptr<pdfDoc> d;
  const render::Job job = Table(v, 100, &d);
  d->font("r", d->ink(), 8.4);
  // Repeats the split of layoutItem, with the same font and the 19 mm column less its padding, to
  // learn which lines to expect.
  const auto lines = d->split(v.Lines[0].ItemID, 19 - 2.4);
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(Ops(job.Pages[0], "text", lines[0]).size(), 1u);
  EXPECT_EQ(Ops(job.Pages[0], "text", lines[1]).size(), 1u);
  EXPECT_TRUE(Ops(job.Pages[0], "text", lines[2]).empty());
  const double itemTop = 101 + kHeadH;
  // Goes back from the text's Y to the top of the row: off comes the drop within the cell, then
  // the 1 mm above the name.
  const double second = TextOp(job.Pages[0], "Artikel 2").Y - 0.8 * 9.5 * 0.3528 - 1;
  // 10.005152 mm, more than the 6.52466 mm that the one-line name needs, so the item number sets
  // the height.
  EXPECT_NEAR(second - itemTop, 2.3 + 2 * 3.852576, 1e-9);
}

TEST(LineTable, SubLinesAreIndentedRegularAndCappedInDepth) {
  render::view v = TableView(0, false);
  for (int32_t depth : {0, 1, 2, 9, 15}) {
    render::lineView l = Item("1", "Tiefe " + std::to_string(depth), 0);
    l.Depth = depth;
    v.Lines.push_back(l);
  }
  const render::Job job = Table(v);
  // Left edge of the name text at depth 0: page margin, position and item number columns, padding,
  // together 54.2.
  const double base = 25 + 9 + 19 + 1.2;
  for (int32_t depth : {0, 1, 2, 9, 15}) {
    const render::Op op = TextOp(job.Pages[0], "Tiefe " + std::to_string(depth));
    // Depths 9 and 15 both land at 90.2.
    EXPECT_NEAR(op.X, base + 4 * std::min(depth, 9), 1e-9) << depth;
    EXPECT_EQ(op.Font, depth == 0 ? "sb" : "r") << depth;
  }
}

TEST(LineTable, OptionalItemIsLabelledAndItsNetAmountMutedAndStruckThrough) {
  render::view v = TableView(1, false);
  v.Lines[0].Optional = true;
  v.Lines[0].Net = "250,00";
  const render::Job job = Table(v);
  const auto& ops = job.Pages[0];
  EXPECT_EQ(TextOp(ops, "Artikel 1 (optional)").Font, "sb");
  const render::Op net = TextOp(ops, "250,00");
  EXPECT_EQ(net.Color, "#5b616b");
  auto d = Start(View());
  d->font("r", d->ink(), 9.5);
  const double y1 = 101 + kHeadH + 1;
  const auto strikes = Ops(ops, "line");
  // The strike line is as thin as the rule under an item, but that rule starts at the left margin
  // of 25.
  const auto it = std::find_if(strikes.begin(), strikes.end(), [](const render::Op& l) { return l.Width == 0.2 && l.X != 25; });
  ASSERT_NE(it, strikes.end());
  EXPECT_NEAR(it->Y, y1 + 2.488563, 1e-9);
  EXPECT_NEAR(it->X2, 188.8, 1e-9);
  EXPECT_NEAR(it->X2 - it->X, d->w("250,00"), 1e-9);
  EXPECT_EQ(it->Color, "#5b616b");
  // TextOp wants exactly one match, which works because the net text was changed above and only
  // the price still reads "1,00".
  EXPECT_EQ(TextOp(ops, "1,00").Color, "#1d1f23") << "other values stay in ink";
}

TEST(LineTable, AttachmentReferencesAreLinkedAndWrapOntoFurtherRows) {
  render::view v = TableView(2, false);
  for (int i = 1; i <= 30; ++i) {
    v.Lines[0].Attach.push_back("A" + std::to_string(i));
    render::attView a;
    a.Key = "A" + std::to_string(i);
    // A2 is referenced by the item but missing from the view's list, so it is printed without a
    // link.
    if (i != 2) v.Attach.push_back(a);
  }
  std::unique_ptr<pdfDoc> d;
  const render::Job job = Table(v, 100, &d);
  const auto& ops = job.Pages[0];
  const render::Op a1 = TextOp(ops, "Anhang A1");
  const render::Op a2 = TextOp(ops, "Anhang A2");
  EXPECT_EQ(a1.Color, "#1f4e8c");
  d->font("r", d->accent(), 8.2);
  EXPECT_NEAR(a2.X - a1.X, d->w("Anhang A1") + 3, 1e-9) << "3 mm apart on one row";
  EXPECT_EQ(a2.Y, a1.Y);
  const render::Op a30 = TextOp(ops, "Anhang A30");
  EXPECT_GT(a30.Y, a1.Y) << "references that do not fit continue on the next row";
  double right = 0;
  for (const auto& op : ops) {
    // The run still has the attachment font set from above, which makes these widths match the
    // drawn ones.
    if (op.Text.starts_with("Anhang A")) right = std::max(right, op.X + d->w(op.Text));
  }
  EXPECT_LE(right, 190 + 1e-9);
  const auto rows = (a30.Y - a1.Y) / 4.205496 + 1;
  // The distance between the first and last reference must be a whole number of row heights.
  EXPECT_NEAR(rows, std::round(rows), 1e-9);
  const double second = TextOp(ops, "Artikel 2").Y - 0.8 * 9.5 * 0.3528 - 1;
  // The item grows by one row height per attachment row, so the next item starts below the last of
  // them.
  EXPECT_NEAR(second - (101 + kHeadH), kPlainItem + std::round(rows) * 4.205496, 1e-9);
  EXPECT_EQ(d->links.size(), 29u) << "A2 is not listed and gets no link";
  for (const auto& l : d->links) EXPECT_EQ(l.page, 0u);
  // Links are recorded in drawing order, so the first belongs to A1.
  EXPECT_EQ(d->links[0].x, a1.X);
  EXPECT_EQ(d->links[0].id, d->attLinks.at("A1"));
}

TEST(Allowances, RowsStandRightWithTenMillimetresBetweenLongLabelAndAmount) {
  render::view v = TableView(1, false);
  v.Allowances = {{std::string(200, 'N'), "\u22125,00", ""}, {"Fracht", "12,50", ""}};
  std::unique_ptr<pdfDoc> d;
  const render::Job job = Table(v, 100, &d);
  const auto& ops = job.Pages[0];
  d->font("r", d->ink(), 9);
  const double vw = d->w("\u22125,00");
  const render::Op amount = TextOp(ops, "\u22125,00");
  EXPECT_NEAR(amount.X + vw, 188.8, 1e-9);
  const render::Op fracht = TextOp(ops, "Fracht");
  const double lw = 165 - vw - 10;
  // vw cancels out once the label width is capped: 190 - 155 - 4.4 + 1.2 = 31.8.
  EXPECT_NEAR(fracht.X, 190 - lw - vw - 4.4 + 1.2, 1e-9);
  EXPECT_NEAR(TextOp(ops, "12,50").X + d->w("12,50"), 188.8, 1e-9);
  for (const auto& op : ops) {
    if (op.Text.starts_with("NNN")) {
      // The ellipsis U+2026 is three bytes long in UTF-8.
      EXPECT_EQ(op.Text.substr(op.Text.size() - 3), "\u2026");
      EXPECT_LE(op.X + d->w(op.Text), fracht.X + lw + 1e-9) << "the label is cut to its column";
    }
  }
  EXPECT_NEAR(fracht.Y - TextOp(ops, "12,50").Y, 0, 1e-12);
}

}  // namespace
}  // namespace blv::pdfexport
