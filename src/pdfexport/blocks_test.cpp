// The blocks after the line table, asserted on the recorded operations: bottom block with stamp
// and totals, taxes, payment, delivery, attachments with thumbnails and links, extras and the
// origin note.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "imaging/imaging.h"
#include "pdfexport/blocks.h"
#include "pdfexport/internal.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/test_util.h"
#include "testsupport/doc_builder.h"

namespace blv::pdfexport {
namespace {

using testutil::Ops;
using testutil::PageOf;
using testutil::Start;
using testutil::TextOp;
using testutil::View;

// Body bottom of a view without footer columns: 290 − 1.45 − 3.
constexpr double kBottom = 285.55;
// A section heading with the 3 mm above its text; the sections' first rows are expected this far
// below their start.
constexpr double kHeadingH = 5.572288 + 3;
// One row of the label and value grid that payment and delivery share.
constexpr double kPairH = 4.191264;

// The second field's kind decides the row heights under test: "sign" makes its row 9 high, the
// empty default leaves it at 5.6. Passing 0 columns gives the single column layout.
render::Stamp TwoFields(int64_t columns, std::string secondKind = "") {
  render::Stamp s;
  s.Title = "Eingang";
  s.Columns = columns;
  s.Fields = {{"Eingang am", "08.11.2026", "date", {}, "", false}, {"Kürzel", "", std::move(secondKind), {}, "", false}};
  return s;
}

// A view with a stamp and the usual totals of an invoice.
render::view InvoiceView() {
  // The stamp is switched on by View() already. The two strong rows stand last and next to each
  // other, which the tests of the rule and of the gaps rely on.
  render::view v = View();
  v.Stamp = TwoFields(0);
  v.Totals = {{"Summe Positionen", "1.000,00 EUR", false},
              {"Nettobetrag", "1.000,00 EUR", false},
              {"Umsatzsteuer 19 %", "190,00 EUR", false},
              {"Gesamtbetrag", "1.190,00 EUR", true},
              {"Zahlbetrag", "1.190,00 EUR", true}};
  return v;
}

// A started run on its first page at y.
std::unique_ptr<pdfDoc> At(const render::view& v, double y) {
  auto d = Start(v);
  // An ASSERT would need a void function, so a failed start is reported here and the null pointer
  // handed on; the guard keeps the helper itself from crashing.
  EXPECT_NE(d, nullptr);
  if (d) {
    // newPage sets y itself, so the wanted y has to come after it.
    d->newPage();
    d->y = y;
  }
  return d;
}

// A picture of w × h pixels as PNG.
std::string PNG(int w, int h, uint8_t alpha = 255) {
  imaging::Image img = imaging::Blank(w, h);
  // Four bytes a pixel with alpha last; the alpha is a parameter for the test that transparency
  // survives shrinking.
  for (std::size_t i = 0; i < img.Pix.size(); i += 4) {
    img.Pix[i] = 40;
    img.Pix[i + 1] = 120;
    img.Pix[i + 3] = alpha;
  }
  return *imaging::EncodePNG(img);
}

// The texts of the operations on a page, in order.
std::vector<std::string> Texts(const std::vector<render::Op>& page) {
  std::vector<std::string> out;
  for (const auto& op : Ops(page, "text")) out.push_back(op.Text);
  return out;
}

// No text stands below the body's end on any page (the footer aside, which a finished job adds).
void ExpectNothingBelowTheBody(const pdfDoc& d) {
  for (std::size_t p = 0; p < d.rec.pages.size(); ++p) {
    for (const auto& op : Ops(d.rec.pages[p], "text")) {
      if (op.Text.starts_with("Seite ")) continue;
      // Y is the baseline, which lies 0.8 of the font size below the top of its cell. Taking that
      // off gives the cell's top, and this is what must not pass the body's end.
      EXPECT_LE(op.Y - 0.8 * op.Size * kPt, d.bottom + 1e-9) << "page " << p + 1 << ": " << op.Text;
    }
  }
}

// With neither stamp nor totals the block returns before it adds its gap of 2, so y is compared
// exactly.
TEST(BottomBlock, DespatchAdviceWithoutStampHasNoBlockAndNoSpace) {
  render::view v = View();
  v.ShowStamp = false;
  auto d = At(v, 120);
  bottomBlock(*d);
  EXPECT_EQ(d->y, 120);
  EXPECT_TRUE(d->rec.pages.back().empty());
}

TEST(BottomBlock, ReservesTheLargerOfStampAndTotals) {
  render::view v = InvoiceView();
  auto d = At(v, 120);
  const double stamp = stampHeight(*d, v.Stamp);
  // 16.57398 + 13.40188 = 29.97586, more than the 20.614984 of the stamp with two rows of 5.6. The
  // totals therefore decide, and y ends at 120 + 2 + 29.97586 + 4 = 155.97586.
  const double totals = 3 * 5.52466 + 2 * 6.70094;
  ASSERT_NEAR(totalsHeight(*d), totals, 1e-9);
  bottomBlock(*d);
  EXPECT_NEAR(d->y, 120 + 2 + std::max(stamp, totals) + 4, 1e-9);
  const auto frame = Ops(d->rec.pages.back(), "rrect");
  ASSERT_EQ(frame.size(), 1u);
  // The frame starts after the gap of 2 and at the left margin, whichever part is the taller.
  EXPECT_EQ(frame[0].X, 25);
  EXPECT_EQ(frame[0].Y, 122);

  // Without the stamp only the totals count.
  v.ShowStamp = false;
  d = At(v, 120);
  bottomBlock(*d);
  EXPECT_NEAR(d->y, 120 + 2 + totals + 4, 1e-9);
  EXPECT_TRUE(Ops(d->rec.pages.back(), "rrect").empty());
}

TEST(BottomBlock, MovesWholeToTheNextPageWhenItDoesNotFit) {
  render::view v = InvoiceView();
  auto d = At(v, 0);
  // The first run serves to measure the block before its start is chosen. With h = 29.97586 the
  // last y that still fits is 285.55 - 2 - 29.97586 = 253.57414.
  const double h = std::max(stampHeight(*d, v.Stamp), totalsHeight(*d));
  d->y = kBottom - 2 - h;
  bottomBlock(*d);
  EXPECT_EQ(d->page, 1) << "a block ending exactly at the bottom fits";
  d = At(v, kBottom - 2 - h + 0.01);
  bottomBlock(*d);
  ASSERT_EQ(d->page, 2);
  // On a new page the block begins at the top of the body, 22, without the gap of 2 it has after
  // other content.
  EXPECT_EQ(Ops(d->rec.pages[1], "rrect").at(0).Y, 22);
  // Three plain rows and the first strong row lie above, then the small gap of 0.5, as this strong
  // row follows another: its cell starts at 45.77492 and the baseline is 2.96352 lower.
  EXPECT_EQ(TextOp(d->rec.pages[1], "Zahlbetrag").Y, 22 + 5.52466 * 3 + 6.70094 + 0.5 + 0.8 * 10.5 * kPt);
}

TEST(Totals, OnlyTheFirstOfConsecutiveStrongRowsGetsTheRule) {
  render::view v = InvoiceView();
  auto d = At(v, 100);
  drawTotals(*d, 100);
  const auto& ops = d->rec.pages.back();
  const auto rules = Ops(ops, "line");
  ASSERT_EQ(rules.size(), 1u);
  // The rule lies at the row's start, 116.57398, and the text follows 1.2 below it.
  EXPECT_NEAR(rules[0].Y, 100 + 3 * 5.52466, 1e-9);
  EXPECT_EQ(rules[0].Width, 0.3);
  EXPECT_EQ(rules[0].Color, d->ink().hex());
  const double base = 0.8 * 10.5 * kPt;
  EXPECT_NEAR(TextOp(ops, "Gesamtbetrag").Y, 100 + 3 * 5.52466 + 1.2 + base, 1e-9);
  // From one strong row to the next it is 5.00094 of text, 0.5 after it and the small gap of 0.5,
  // so the cell moves from 117.77398 to 123.77492.
  EXPECT_NEAR(TextOp(ops, "Zahlbetrag").Y, 100 + 3 * 5.52466 + 1.2 + 5.00094 + 0.5 + 0.5 + base, 1e-9);
  EXPECT_EQ(TextOp(ops, "Zahlbetrag").Font, "b");
  EXPECT_EQ(TextOp(ops, "Nettobetrag").Font, "r");
}

TEST(Totals, AtLeast72WideEndingAt190AndWiderToTheLeftForLongLabels) {
  render::view v = View();
  v.Totals = {{"Netto", "10,00", false}};
  auto d = At(v, 100);
  drawTotals(*d, 100);
  // drawTotals leaves its last font behind, so the font of a plain row is set before the expected
  // widths are measured.
  d->font("r", d->ink(), 9.5);
  EXPECT_NEAR(TextOp(d->rec.pages.back(), "Netto").X, 190 - 72, 1e-9);
  // A recorded X is the left edge of the text even when it is set right, so its width is added to
  // reach 190.
  EXPECT_NEAR(TextOp(d->rec.pages.back(), "10,00").X + d->w("10,00"), 190, 1e-9);

  const std::string label = "Summe aller Zu- und Abschläge auf Belegebene ohne Umsatzsteuer";
  v.Totals = {{label, "1.234.567,89 EUR", false}};
  d = At(v, 100);
  drawTotals(*d, 100);
  d->font("r", d->ink(), 9.5);
  // With a single row the widest label and the widest value are its own. The right edge stays at
  // 190, so the extra width shows as a smaller X.
  const double width = 4 + d->w(label) + d->w("1.234.567,89 EUR");
  ASSERT_GT(width, 72);
  EXPECT_NEAR(TextOp(d->rec.pages.back(), label).X, 190 - width, 1e-9);
}

TEST(Stamp, WidthColumnsAndRowHeights) {
  struct row {
    std::string name;
    render::Stamp stamp;
    double width;
    double rows;
    // X of the second field's label.
    double secondX;
  };
  // The first label stands 3 inside the frame, 25 + 3 = 28; a second column starts one field of 41
  // and a gap of 4 further, at 73. A signature beside a date makes their shared row 9 high, not
  // 5.6 + 9.
  const row rows[] = {
      {"one column", TwoFields(0), 70, 2 * 5.6, 28},
      {"two columns", TwoFields(2), 92, 5.6, 28 + 41 + 4},
      {"signature row", TwoFields(0, "sign"), 70, 5.6 + 9, 28},
      {"signature beside a date", TwoFields(2, "sign"), 92, 9, 28 + 41 + 4},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    render::view v = View();
    v.Stamp = r.stamp;
    auto d = At(v, 50);
    // The part above the fields without a logo: the title's line decides, and the sum is 6.914984.
    const double head = 1.2 + 3.714984 + 2;
    EXPECT_NEAR(stampHeight(*d, r.stamp), head + r.rows + 2.5, 1e-9);
    // drawStamp must return the very height that was reserved for it, so the comparison is exact.
    EXPECT_EQ(drawStamp(*d, r.stamp, 25, 50), stampHeight(*d, r.stamp));
    const auto& ops = d->rec.pages.back();
    const auto frame = Ops(ops, "rrect").at(0);
    EXPECT_EQ(frame.W, r.width);
    EXPECT_EQ(frame.Radius, 1.5);
    EXPECT_EQ(frame.Dash, (std::vector<double>{1.4, 0.9}));
    EXPECT_EQ(frame.Color, d->accent().hex());
    EXPECT_EQ(TextOp(ops, "EINGANG").X, 28) << "the title in capitals";
    EXPECT_EQ(TextOp(ops, "EINGANG").Font, "b");
    EXPECT_EQ(TextOp(ops, "Kürzel").X, r.secondX);
  }
}

TEST(Stamp, FieldKinds) {
  struct row {
    std::string kind;
    std::string value;
    // Texts drawn, lines drawn (tick and writing line), rectangles (check box).
    std::vector<std::string> texts;
    std::size_t lines;
    std::size_t rects;
    std::string font;
  };
  // A tick is two strokes, hence two lines for a checked box and none for an empty one. Kinds
  // other than "check" and "fixed" share one layout, where the writing line is drawn even without
  // a value.
  const row rows[] = {
      {"check", "x", {"Sachlich richtig"}, 2, 1, "r"},
      {"check", "", {"Sachlich richtig"}, 0, 1, "r"},
      {"fixed", "", {"Sachlich richtig"}, 0, 0, "i"},
      {"", "Meier", {"Sachlich richtig", "Meier"}, 1, 0, "r"},
      {"date", "", {"Sachlich richtig"}, 1, 0, "r"},
      {"sign", "", {"Sachlich richtig"}, 1, 0, "r"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind + "/" + r.value);
    auto d = At(View(), 50);
    // x = 30, base = 100 and width = 64, the field width of a stamp with one column; the positions
    // below are built on these numbers.
    drawStampField(*d, d->stampText(), 30, 100, 64, {"Sachlich richtig", r.value, r.kind, {}, "", false});
    const auto& ops = d->rec.pages.back();
    EXPECT_EQ(Texts(ops), r.texts);
    EXPECT_EQ(Ops(ops, "line").size(), r.lines);
    EXPECT_EQ(Ops(ops, "rect").size(), r.rects);
    EXPECT_EQ(TextOp(ops, "Sachlich richtig").Font, r.font);
    EXPECT_EQ(TextOp(ops, "Sachlich richtig").Color, d->stampText().hex());
    // The cell's top is 100 - 3.852576 + 0.2 = 96.347424 for all kinds, so texts of different
    // kinds in one row share a baseline.
    EXPECT_NEAR(TextOp(ops, "Sachlich richtig").Y, 100 - 3.852576 + 0.2 + 0.8 * 8.4 * kPt, 1e-9);
    if (r.kind == "check") {
      // The box is 3.4 wide and the label starts 2 after it: 30 + 3.4 + 2.
      EXPECT_EQ(TextOp(ops, "Sachlich richtig").X, 35.4);
      EXPECT_EQ(Ops(ops, "rect")[0].Y, 100 - 3.4);
    }
    if (r.kind != "check" && r.kind != "fixed") {
      d->font("r", d->stampText(), 8.4);
      const double lw = d->w("Sachlich richtig");
      const auto line = Ops(ops, "line").at(0);
      EXPECT_NEAR(line.X, 30 + lw + 2, 1e-9);
      // The writing line ends at the field's right edge, 30 + 64, however long the label is.
      EXPECT_EQ(line.X2, 94);
      EXPECT_NEAR(line.Y, 100.4, 1e-9);
      if (!r.value.empty()) {
        // The value starts 1 after the beginning of the line, which itself leaves 2 after the
        // label.
        EXPECT_NEAR(TextOp(ops, r.value).X, 30 + lw + 3, 1e-9);
      }
    }
  }
}

TEST(Stamp, TitleTakesEachCharactersCapital) {
  render::Stamp s = TwoFields(0);
  // Three cases in one title: an umlaut with a capital, the "ß" that stays, and a digraph that has
  // both a capital and a title-case form, of which the capital is wanted.
  s.Title = "Prüfung Straße ǆ";
  auto d = At(View(), 50);
  drawStamp(*d, s, 25, 50);
  EXPECT_EQ(TextOp(d->rec.pages.back(), "PRÜFUNG STRAßE Ǆ").Size, 7.8);
}

TEST(Stamp, LongLabelTakesAtMostThreeQuartersOfTheColumn) {
  auto d = At(View(), 50);
  // 80 wide letters exceed the limit of 48, so the label is shortened and the line starts at 30 +
  // 48 + 2 = 80.
  drawStampField(*d, d->stampText(), 30, 100, 64, {std::string(80, 'W'), "", "text", {}, "", false});
  const auto line = Ops(d->rec.pages.back(), "line").at(0);
  EXPECT_NEAR(line.X, 30 + 0.75 * 64 + 2, 1e-9);
  const auto label = Ops(d->rec.pages.back(), "text").at(0);
  EXPECT_TRUE(label.Text.ends_with("\u2026"));
}

TEST(Stamp, LogoBoxAndPlace) {
  struct row {
    std::string name;
    std::string png;
    double w, h;
  };
  // 24 × 100 / 400 = 6 stays below the height limit of 8; the square hits it and shrinks to 8
  // wide. Missing or unreadable data both give an empty box.
  const row rows[] = {
      {"four times wider", PNG(400, 100), 24, 6},
      {"square", PNG(50, 50), 8, 8},
      {"none", "", 0, 0},
      {"no PNG", "GIF89a", 0, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    render::view v = View();
    v.Stamp = TwoFields(0);
    v.stampLogo = r.png;
    auto d = At(v, 50);
    const auto [w, h] = stampLogoSize(*d);
    EXPECT_NEAR(w, r.w, 1e-9);
    EXPECT_NEAR(h, r.h, 1e-9);
    drawStamp(*d, v.Stamp, 25, 50);
    const auto images = Ops(d->rec.pages.back(), "image");
    // A logo without a size must leave no trace: neither drawn nor registered, and the stamp is
    // still drawn.
    if (r.w == 0) {
      EXPECT_TRUE(images.empty());
      EXPECT_FALSE(d->hasImage("stamplogo"));
      continue;
    }
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Image, "stamplogo");
    // The logo is set against the right padding of 3: X is 68 for the wide one and 84 for the
    // square.
    EXPECT_NEAR(images[0].X, 25 + 70 - 3 - r.w, 1e-9);
    EXPECT_EQ(images[0].Y, 52);
    // A logo taller than the title line of 3.714984 pushes the fields down: 6 gives 22.9 in all, 8
    // gives 24.9.
    EXPECT_NEAR(stampHeight(*d, v.Stamp), 1.2 + std::max(r.h, 3.714984) + 2 + 2 * 5.6 + 2.5, 1e-9);
    // Registered once, however often the stamp is drawn.
    drawStamp(*d, v.Stamp, 25, 150);
    EXPECT_EQ(d->rec.images.size(), 1u);
  }
}

TEST(Taxes, HeadStaysWithItsFirstRowAndIsNotRepeated) {
  render::view v = View();
  for (int i = 0; i < 3; ++i) v.Taxes.push_back({std::to_string(7 + i) + " %", "Normalsatz", "100,00", "19,00"});
  // Head and first row need 10.392016 mm.
  auto d = At(v, kBottom - 10.392016);
  // PageOf counts pages from 0, while d->page counts from 1.
  taxes(*d);
  EXPECT_EQ(PageOf(finishJob(*d).value(), v.Lbl.TaxRate), 0) << "head and first row fit exactly";

  d = At(v, kBottom - 10.392016 + 0.01);
  taxes(*d);
  render::Job job = finishJob(*d).value();
  EXPECT_EQ(PageOf(job, v.Lbl.TaxRate), 1);
  EXPECT_EQ(PageOf(job, "7 %"), 1);

  // Room for head and first row only: later rows continue without a repeated head.
  d = At(v, kBottom - 10.392016 - 1);
  // One millimetre more than head and first row need is still too little for a second row, so the
  // break falls between "7 %" and "8 %".
  taxes(*d);
  job = finishJob(*d).value();
  EXPECT_EQ(PageOf(job, "7 %"), 0);
  EXPECT_EQ(PageOf(job, "8 %"), 1);
  EXPECT_EQ(Ops(job.Pages[1], "text", v.Lbl.TaxRate).size(), 0u);
}

TEST(Taxes, ColumnsFitTheirWidestCellAndAmountsAreRightAligned) {
  render::view v = View();
  const std::string category = "Steuerschuldnerschaft des Leistungsempfängers";
  v.Taxes = {{"19 %", category, "1.000,00", "0,00"}};
  auto d = At(v, 100);
  // Widths of heads (semibold) and cells (regular) at 8.6 pt.
  const auto width = [&](std::string_view style, std::string_view text) {
    d->font(style, d->ink(), 8.6);
    return d->w(text);
  };
  const double rate = std::max(width("sb", v.Lbl.TaxRate), width("r", "19 %")) + 4;
  const double cat = std::max(width("sb", v.Lbl.TaxCategory), width("r", category)) + 4;
  const double base = std::max(width("sb", v.Lbl.TaxBase), width("r", "1.000,00")) + 4;
  const double tax = std::max(width("sb", v.Lbl.TaxAmount), width("r", "0,00")) + 4;
  const double amountW = width("r", "1.000,00");
  taxes(*d);
  const auto& ops = d->rec.pages.back();
  EXPECT_NEAR(TextOp(ops, category).X, 25 + rate, 1e-9);
  // The right edge of an amount is its X plus its width; it must meet the end of its column.
  EXPECT_NEAR(TextOp(ops, "1.000,00").X + amountW, 25 + rate + cat + base, 1e-9);
  EXPECT_EQ(TextOp(ops, v.Lbl.TaxRate).Font, "sb");
  const auto rule = Ops(ops, "line").at(0);
  EXPECT_EQ(rule.X, 25);
  // The rule stops at the last column's text, without the 4 that are added to a column's width.
  EXPECT_NEAR(rule.X2, 25 + rate + cat + base + tax - 4, 1e-9);
  EXPECT_NEAR(rule.Y, 100 + 1 + 5.096008, 1e-9);
  // 1 above the head, 5.096008 for the head, 4.896008 for the row and 1 below: y ends at
  // 111.992016.
  EXPECT_NEAR(d->y, 100 + 1 + 5.096008 + 4.896008 + 1, 1e-9);
}

TEST(Taxes, NoteMovesWholeWhenItFitsAPageAndALongerOneContinues) {
  render::view v = View();
  v.TaxNotes = {"Steuerbefreit nach § 4 Nr. 1 UStG."};
  // 2 mm are less than a line, so the note cannot start on this page.
  auto d = At(v, kBottom - 2);
  taxes(*d);
  EXPECT_EQ(PageOf(finishJob(*d).value(), v.TaxNotes[0]), 1) << "a short note moves whole";

  std::string longNote;
  // The line breaks force 120 lines, more than the 263.55 mm from 22 to the body's end can hold.
  // No page could take the note whole, so it has to be split.
  for (int i = 1; i <= 120; ++i) longNote += "Zeile " + std::to_string(i) + "\n";
  v.TaxNotes = {longNote};
  d = At(v, 200);
  taxes(*d);
  ExpectNothingBelowTheBody(*d);
  render::Job job = finishJob(*d).value();
  EXPECT_EQ(PageOf(job, "Zeile 1"), 0) << "a note taller than a page starts where it is";
  EXPECT_EQ(PageOf(job, "Zeile 120"), 2);
  // A split must lose nothing at the breaks: each of the 120 lines has to turn up on some page.
  for (int i = 1; i <= 120; ++i) EXPECT_GE(PageOf(job, "Zeile " + std::to_string(i)), 0) << i;
}

TEST(Payment, WithCodeAtLeast30HighAndRowsBesideIt) {
  render::view v = View();
  v.Payment = {{"IBAN", "DE02 1203 0000 0000 2020 51", ""}, {"BIC", "BYLADEM1001", ""}, {"Empfänger", "Muster GmbH", ""}};
  v.giroPNG = PNG(49, 49);
  auto d = At(v, 100);
  payment(*d);
  const auto& ops = d->rec.pages.back();
  // Three pairs need two rows, 8.382528 mm, less than the 30 kept for the code, so the code's
  // height decides: 138.572288.
  EXPECT_NEAR(d->y, 100 + kHeadingH + 30, 1e-9);
  const auto code = Ops(ops, "image").at(0);
  EXPECT_EQ(code.Image, "giro");
  // 166 + 24 = 190, so the code ends at the right margin.
  EXPECT_EQ(code.X, 166);
  EXPECT_NEAR(code.Y, 100 + kHeadingH + 1, 1e-9);
  EXPECT_EQ(code.W, 24);
  // The caption centred under the code, wrapped to 36 mm.
  d->font("r", d->ink(), 6.5);
  int captionLines = 0;
  for (const auto& op : Ops(ops, "text")) {
    if (op.Size != 6.5) continue;
    ++captionLines;
    // The caption's box runs from 160 to 196 and has its middle at 178, as the code has. It is
    // wider than the code and reaches past the margin on purpose of the centring.
    EXPECT_NEAR(op.X, 160 + (36 - d->w(op.Text)) / 2, 1e-9) << op.Text;
    EXPECT_GT(op.Y, code.Y + 24);
  }
  EXPECT_GE(captionLines, 1);
  // Two pairs a row within 133 mm: the second column starts at 25 + (133 − 8) ÷ 2 + 8.
  EXPECT_EQ(TextOp(ops, "BIC:").X, 25 + 62.5 + 8);

  v.giroPNG.clear();
  d = At(v, 100);
  payment(*d);
  // Without the code the rows get the full 165 mm: (165 - 8) / 2 = 78.5 a column, which puts the
  // second one at 111.5. The height then follows from the two rows alone.
  EXPECT_EQ(TextOp(d->rec.pages.back(), "BIC:").X, 25 + 78.5 + 8);
  EXPECT_NEAR(d->y, 100 + kHeadingH + 2 * kPairH, 1e-9);
}

TEST(Payment, TermsMoveOnlyWhenNotEvenTwoLinesFitAndContinueOnTheNextPage) {
  std::string terms;
  for (int i = 1; i <= 12; ++i) terms += "Bedingung " + std::to_string(i) + "\n";
  // One line of the terms is 4.52466 mm high, so the limit under test is 9.04932 mm.
  const double line = 9.5 * kPt * 1.35;
  struct row {
    double room;
    int firstPage;
  };
  // With room for exactly two lines the terms start on the first page and go on overleaf; 0.01 mm
  // less and they start on the second. The last line is on the second page either way.
  for (const row& r : {row{2 * line, 0}, row{2 * line - 0.01, 1}}) {
    render::view v = View();
    v.Terms = {terms};
    v.Skonto = {"2 % Skonto bei Zahlung bis 15.11.2026"};
    // Without payment rows the terms follow the heading at once, with room mm left below it.
    auto d = At(v, kBottom - kHeadingH - r.room);
    payment(*d);
    ExpectNothingBelowTheBody(*d);
    render::Job job = finishJob(*d).value();
    EXPECT_EQ(PageOf(job, "Bedingung 1"), r.firstPage);
    EXPECT_EQ(PageOf(job, "Bedingung 12"), 1);
    // The discount line comes after the terms, so it follows them to the second page, set
    // semibold.
    EXPECT_EQ(TextOp(job.Pages[1], "2 % Skonto bei Zahlung bis 15.11.2026").Font, "sb");
  }
}

TEST(Delivery, HeadingAndGrid) {
  render::view v = View();
  auto d = At(v, 100);
  delivery(*d);
  EXPECT_EQ(d->y, 100) << "nothing without rows";
  // Three pairs in two columns fill two rows, the second one half empty.
  v.Delivery = {{"Lieferdatum", "05.11.2026", ""}, {"Lieferort", "Lager Nord", ""}, {"Sendung", "4711", ""}};
  d = At(v, 100);
  delivery(*d);
  const auto& ops = d->rec.pages.back();
  EXPECT_EQ(TextOp(ops, v.Lbl.Delivery).Color, d->accent().hex());
  // The same grid as for a payment without a code: 25 + 78.5 + 8.
  EXPECT_EQ(TextOp(ops, "Lieferort:").X, 111.5);
  EXPECT_NEAR(d->y, 100 + kHeadingH + 2 * kPairH, 1e-9);
}

render::attView Att(std::string key, std::string name, std::string data = "") {
  render::attView a;
  a.Key = std::move(key);
  a.Name = std::move(name);
  a.Data = std::move(data);
  // Any data marks the attachment as an image, readable or not; that is how the broken picture
  // below gets to the decoder.
  a.Image = !a.Data.empty();
  return a;
}

TEST(Attachments, ThumbnailsAreCountedOnlyWhenMade) {
  render::view v = View();
  // A2 has no data and A3 cannot be decoded, so neither uses up a number: A1, A4 and A5 become
  // att1, att2 and att3.
  v.Attach = {Att("A1", "a.png", PNG(300, 200)), Att("A2", "b.pdf"), Att("A3", "kaputt.png", "\x89PNG kaputt"),
              Att("A4", "c.png", PNG(20, 10)), Att("A5", "d.png", PNG(2000, 100))};
  auto d = At(v, 40);
  // A print job's run, whose job carries the thumbnails' PNG.
  d->forJob = true;
  attachments(*d);
  render::Job job = finishJob(*d).value();
  std::vector<std::string> names;
  for (const auto& [name, png] : job.Images) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"att1", "att2", "att3"}));
  const auto images = Ops(job.Pages[0], "image");
  ASSERT_EQ(images.size(), 3u);
  // 300 × 200 fits 60 × 40 exactly; 20 × 10 fills 60 wide; 2000 × 100 is cut to 1200 × 60 pixels.
  EXPECT_NEAR(images[0].W, 60, 1e-9);
  EXPECT_NEAR(images[0].H, 40, 1e-9);
  EXPECT_NEAR(images[1].H, 30, 1e-9);
  // The size on paper follows from the ratio alone: 60 × 100 / 2000 = 3, whatever the pixels were
  // cut to.
  EXPECT_NEAR(images[2].H, 3, 1e-9);
  EXPECT_EQ(imaging::PNGSize(job.Images.at("att3")), (std::pair<uint32_t, uint32_t>{1200, 60}));
  EXPECT_EQ(Ops(job.Pages[0], "rect").size(), 3u) << "each thumbnail outlined";
}

TEST(Attachments, EntryWithImageMovesWholeAndTheLinkPointsAtItsTop) {
  render::view v = View();
  render::attView a = Att("A1", "Aufmass.png", PNG(300, 200));
  a.Size = "12 KB";
  a.Ref = "zu Pos. 2";
  a.Desc = "Aufmaß Erdgeschoss";
  v.Attach = {Att("A0", "Lieferschein.pdf"), a};
  auto d = At(v, 0);
  const double head = 4.096008 + 1.5;
  // The entry's height: 1.5 above, two text lines of 4.096008, 1 before the picture, its 40 and
  // 1.5 below, 52.192016 in all.
  const double entryA1 = head + 4.096008 + 40 + 1 + 1.5;
  // Heading and first entry, which is 1.5 + 4.096008 + 1.5 high, fit on the page; what is left is
  // 0.01 short of the second entry.
  d->y = kBottom - kHeadingH - head - 1.5 - entryA1 + 0.01;
  attachments(*d);
  ASSERT_EQ(d->page, 2);
  const auto& first = d->rec.pages[0];
  const auto& second = d->rec.pages[1];
  EXPECT_EQ(TextOp(first, "Lieferschein.pdf").X, 33);
  EXPECT_EQ(TextOp(second, "A1").Font, "b");
  // Size and reference join the name in one line, and the description gets a line of its own.
  EXPECT_EQ(TextOp(second, "Aufmass.png · 12 KB · zu Pos. 2").X, 33);
  EXPECT_EQ(TextOp(second, "Aufmaß Erdgeschoss").Color, d->muted().hex());
  const auto image = Ops(second, "image").at(0);
  EXPECT_NEAR(image.Y, 22 + 1.5 + 2 * 4.096008 + 1, 1e-9);
  // attLinks maps a key to an index in targets. Pages in targets count from 0, so 1 is the second
  // page here.
  EXPECT_EQ(d->targets[static_cast<std::size_t>(d->attLinks.at("A1"))].page, 1);
  // The target is the entry's top and not its text, which begins 1.5 lower, so a jump shows the
  // whole entry.
  EXPECT_EQ(d->targets[static_cast<std::size_t>(d->attLinks.at("A1"))].y, 22);
  EXPECT_EQ(d->targets[static_cast<std::size_t>(d->attLinks.at("A0"))].page, 0);
  EXPECT_NEAR(d->y, 22 + entryA1, 1e-9);
}

TEST(Attachments, ExternalReferenceShowsItsText) {
  render::view v = View();
  render::attView a = Att("A1", "Vertrag");
  a.URI = "https://example.org/v.pdf";
  a.URIText = "Verweis: https://example.org/v.pdf";
  v.Attach = {a};
  auto d = At(v, 50);
  attachments(*d);
  EXPECT_NEAR(TextOp(d->rec.pages.back(), a.URIText).Y, 50 + kHeadingH + 1.5 + 4.096008 + 0.8 * 8.6 * kPt, 1e-9);
  // The reference takes a second line below the name, so the entry is 1.5 + 2 × 4.096008 + 1.5
  // high and y ends at 69.764304.
  EXPECT_NEAR(d->y, 50 + kHeadingH + 1.5 + 2 * 4.096008 + 1.5, 1e-9);
}

TEST(Extras, LabelAndValueColumnsKeepTheirRowsTogether) {
  render::view v = View();
  v.Extras = {{"Header › Note › Subject", "Ein langer Wert, der in seiner Spalte von 90,75 mm Breite umbrechen muss, weil er "
                                          "viel zu lang für eine Zeile ist.",
                "Header/Note/Subject"}};
  auto d = At(v, 100);
  extras(*d);
  const auto& ops = d->rec.pages.back();
  EXPECT_EQ(TextOp(ops, "Header › Note › Subject").X, 25);
  EXPECT_EQ(TextOp(ops, "Header › Note › Subject").Color, d->muted().hex());
  const auto values = Ops(ops, "text");
  // The last text is the value's wrapped line; it starts in the value column again, and 99.25 +
  // 90.75 = 190 is the right margin.
  EXPECT_EQ(values.back().X, 99.25);
  // The row is as high as its taller side, here the value with two lines of 3.81024, plus 0.6.
  EXPECT_NEAR(d->y, 100 + kHeadingH + 2 * 3.81024 + 0.6, 1e-9);
}

TEST(OriginNote, FitsAt74SqueezesAt68AboveTheFooterOrStartsANewPage) {
  render::view v = View();
  v.SourceNote = "Sichtkopie erstellt mit Belvaro am 08.11.2026 09:15 aus rechnung.xml (XRechnung (CII)). Maßgeblich "
                 "ist die elektronische Originaldatei.";
  v.Findings.Any = true;
  v.Findings.Note = "Prüfhinweise: 1 Fehler, 0 Warnungen";
  auto d = At(v, 0);
  const double line74 = lh(7.4, 1.35), line68 = lh(6.8, 1.35);
  // Both sums count one line for each note and 0.5 after it: 8.048944 at 7.4 pt and 7.477408 at
  // 6.8 pt. Longer notes that wrap would break the positions below.
  const double sum74 = line74 + 0.5 + line74 + 0.5;
  const double sum68 = line68 + 0.5 + line68 + 0.5;

  // The notes begin 2.5 below y, so this is the lowest start at which the larger size ends exactly
  // at the body's end.
  d->y = kBottom - 2.5 - sum74;
  source(*d);
  EXPECT_EQ(d->page, 1);
  EXPECT_NEAR(TextOp(d->rec.pages[0], v.Findings.Note).Y, kBottom - sum74 + 0.8 * 7.4 * kPt, 1e-9);
  EXPECT_EQ(TextOp(d->rec.pages[0], v.Findings.Note).Color, d->warn().hex());
  EXPECT_NEAR(d->y, kBottom, 1e-9);

  // Squeezed: ends 1.2 mm above the footer rule at 288.55.
  d = At(v, 288.55 - 2 - sum68);
  source(*d);
  EXPECT_EQ(d->page, 1);
  EXPECT_NEAR(TextOp(d->rec.pages[0], v.Findings.Note).Y, 288.55 - 1.2 - sum68 + 0.8 * 6.8 * kPt, 1e-9);
  EXPECT_EQ(TextOp(d->rec.pages[0], v.Findings.Note).Size, 6.8);
  EXPECT_NEAR(d->y, 288.55 - 2 - sum68, 1e-9) << "y does not move";

  d = At(v, 288.55 - 2 - sum68 + 0.01);
  source(*d);
  ASSERT_EQ(d->page, 2);
  // On the new page there is room again, so the notes return to 7.4 pt and start at the very top,
  // without the 2.5 above them.
  EXPECT_NEAR(TextOp(d->rec.pages[1], v.Findings.Note).Y, 22 + 0.8 * 7.4 * kPt, 1e-9);
  EXPECT_EQ(TextOp(d->rec.pages[1], v.SourceNote).Color, d->muted().hex());
}

TEST(Heading, KeepsItselfWithTheFirstPartOfItsSection) {
  auto d = At(View(), kBottom - kHeadingH - 10);
  // The last argument is the height that must fit below the heading; with exactly that much left
  // the heading stays.
  heading(*d, "Zahlung", 10);
  EXPECT_EQ(d->page, 1);
  d = At(View(), kBottom - kHeadingH - 10 + 0.01);
  heading(*d, "Zahlung", 10);
  EXPECT_EQ(d->page, 2);
  // The title's cell starts 3 below the page's top of 22, so the space above a heading is kept on
  // a new page too.
  EXPECT_NEAR(TextOp(d->rec.pages[1], "Zahlung").Y, 25 + 0.8 * 9.6 * kPt, 1e-9);
  EXPECT_NEAR(d->y, 22 + kHeadingH, 1e-9);
}

TEST(FitBox, KeepsTheRatioWithinBothLimits) {
  // The first argument is width divided by height: 165 / 2 = 82.5 is within the height limit. In
  // the next case 165 / 0.125 = 1320 is not, so the height decides: 100 × 0.125 = 12.5. The last
  // case meets both limits at once.
  EXPECT_EQ(fitBox(2, 165, 200), (std::pair<double, double>{165, 82.5}));
  EXPECT_EQ(fitBox(0.125, 165, 100), (std::pair<double, double>{12.5, 100}));
  EXPECT_EQ(fitBox(1.5, 60, 40), (std::pair<double, double>{60, 40}));
}

TEST(FitImage, ShrinksTheLongerSideToTheLimitAndNeverEnlarges) {
  struct row {
    int w, h, limit;
    int ww, wh;
  };
  // The shorter side is rounded down, 989 × 1200 / 1387 = 855.66 giving 855, but never below 1:
  // 5000 × 1 would otherwise end with a height of 0.
  for (const row& r : {row{800, 600, 480, 480, 360}, row{100, 800, 240, 30, 240}, row{1387, 989, 1200, 1200, 855},
                       row{200, 100, 2400, 200, 100}, row{5000, 1, 1200, 1200, 1}, row{3, 5000, 1200, 1, 1200}}) {
    auto fit = fitImage(PNG(r.w, r.h), r.limit);
    ASSERT_TRUE(fit.has_value()) << r.w << "x" << r.h;
    EXPECT_EQ(fit->pixels.W, r.ww);
    EXPECT_EQ(fit->pixels.H, r.wh);
    // The source size is kept beside the shrunken pixels, so it has to be the original one even
    // after shrinking.
    EXPECT_EQ(fit->sourceW, r.w);
    EXPECT_EQ(fit->sourceH, r.h);
  }
  // Unreadable and empty data give no value, which callers can tell from a picture.
  EXPECT_FALSE(fitImage("BM\x46", 1200).has_value());
  EXPECT_FALSE(fitImage("", 1200).has_value());
}

TEST(FitImage, KeepsTransparency) {
  // 3000 × 20 shrinks to 1200 × 8, so the pixel at (5, 5) exists. With one alpha throughout,
  // mixing neighbours must not change it.
  auto fit = fitImage(PNG(3000, 20, 100), 1200);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->pixels.At(5, 5)[3], 100);
}

TEST(ReadBack, AttachmentReferencesJumpToTheTopOfTheirEntries) {
  testsupport::DocBuilder b;
  b.Number("RE-9").Issued("2026-11-08");
  b.Seller(testsupport::Company("Muster GmbH", "Hauptstraße 1", "12345", "Berlin"));
  b.Buyer(testsupport::Company("Kunde AG", "Nebenweg 2", "54321", "Köln"));
  // 40 lines push the attachments off the first page, so a link that pointed at its own page would
  // be noticed.
  for (int i = 1; i <= 40; ++i) {
    b.Line(testsupport::Item(std::to_string(i), "Artikel " + std::to_string(i), "1", "H87", "10.00", "19"));
  }
  model::Attachment plan, list;
  plan.Filename = "plan.png";
  plan.MimeType = "image/png";
  plan.Data = PNG(300, 200);
  plan.LineIDs = {"2", "40"};
  list.Filename = "liste.pdf";
  list.Data = "%PDF-1.4";
  list.LineIDs = {"40"};
  b.Attachment(plan).Attachment(list);
  b.Doc().Lines[1].AttachmentKeys = {"A1"};
  b.Doc().Lines[39].AttachmentKeys = {"A1", "A2"};
  const model::Document doc = b.Totalled().Build();
  render::Options opt;
  opt.Lang = "de";
  opt.Now = testutil::FixedNow();
  // The job gives the positions of the entries, the PDF the links; both come from the same
  // document and options with a fixed time, so they can be compared.
  auto job = Pages(doc, opt);
  ASSERT_TRUE(job.has_value()) << job.error().Message();
  auto pdf = PDF(doc, opt);
  ASSERT_TRUE(pdf.has_value()) << pdf.error().Message();

  // The entry's top: its key is set 1.5 mm below it, in bold at 8.6 pt.
  std::map<std::string, std::pair<std::size_t, double>> tops;
  for (std::size_t p = 0; p < job->Pages.size(); ++p) {
    for (const auto& op : Ops(job->Pages[p], "text")) {
      // Bold at this place marks the key in front of an entry. The subtraction goes from the
      // baseline to the cell's top and then over the 1.5 of space to the entry's top.
      if ((op.Text == "A1" || op.Text == "A2") && op.Font == "b") tops[op.Text] = {p, op.Y - 0.8 * 8.6 * kPt - 1.5};
    }
  }
  ASSERT_EQ(tops.size(), 2u);

  const auto j = nlohmann::json::parse(
      testutil::Tool({"/usr/bin/qpdf", "--json", "--json-key=qpdf", "--json-key=pages", testutil::WriteTemp("links.pdf", *pdf)}));
  // The second element of qpdf's list holds the objects, keyed by "obj:" and the reference.
  const auto& objects = j["qpdf"][1];
  std::vector<std::string> pages;
  for (const auto& p : j["pages"]) pages.push_back(p["object"]);
  const auto value = [&](const std::string& ref) { return objects.at("obj:" + ref).at("value"); };
  // Points in a millimetre, as the PDF's coordinates are in points.
  const double k = 72 / 25.4;
  // Link rectangles by page, and where each jumps: (page index, top in points).
  std::vector<std::pair<std::size_t, std::pair<std::size_t, double>>> links;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto page = value(pages[p]);
    if (!page.contains("/Annots")) continue;
    for (const auto& ref : page["/Annots"]) {
      const auto annot = value(ref);
      ASSERT_EQ(annot["/Subtype"], "/Link");
      const auto dest = annot["/Dest"];
      const auto target = std::find(pages.begin(), pages.end(), dest[0].get<std::string>());
      ASSERT_NE(target, pages.end());
      EXPECT_EQ(dest[1], "/XYZ");
      // The destination array is page, /XYZ, left, top and zoom, so index 3 is the top. The page
      // reference is turned into an index to match tops.
      links.push_back({p, {static_cast<std::size_t>(target - pages.begin()), dest[3].get<double>()}});
    }
  }
  // Line 2 refers to A1, line 40 to A1 and A2: three links, each to its entry's page and top.
  ASSERT_EQ(links.size(), 3u);
  const auto a1 = tops.at("A1"), a2 = tops.at("A2");
  EXPECT_EQ(links[0].first, 0u);
  const auto jumpsTo = [&](const std::pair<std::size_t, double>& to, const std::pair<std::size_t, double>& top) {
    // PDF counts upwards from the page's lower edge and the job downwards from the top of 297 mm,
    // hence the subtraction. A top of 22 mm becomes 275 × 72 / 25.4 = 779.53 points.
    return to.first == top.first && std::abs(to.second - (297 - top.second) * k) < 0.01;
  };
  EXPECT_TRUE(jumpsTo(links[0].second, a1)) << "line 2 to A1";
  const int toA2 = static_cast<int>(std::ranges::count_if(links, [&](const auto& l) { return jumpsTo(l.second, a2); }));
  const int toA1 = static_cast<int>(std::ranges::count_if(links, [&](const auto& l) { return jumpsTo(l.second, a1); }));
  EXPECT_EQ(toA1, 2);
  EXPECT_EQ(toA2, 1);
  EXPECT_GT(a1.first, 0u) << "the entries stand on a later page than the first reference";
}

}  // namespace
}  // namespace blv::pdfexport
