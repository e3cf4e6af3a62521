// Letter head, address row with the information block, subject, reference pairs and notes.
#include <gtest/gtest.h>

#include "pdfexport/internal.h"
#include "pdfexport/test_util.h"

namespace blv::pdfexport {
namespace {

using testutil::Ops;
using testutil::Start;
using testutil::TextOp;
using testutil::View;

// Gives a started document with its first page open, so that the layout methods have a page to
// record on; null when Start gives none, which is why the tests check with ASSERT_NE. They then
// call single layout methods on it, several after setting y by hand.
std::unique_ptr<pdfDoc> FirstPage(render::view v) {
  auto d = Start(std::move(v));
  if (d) d->newPage();
  return d;
}

TEST(LetterHead, ShortSellerNameIsSetAt24PointRightAligned) {
  auto d = FirstPage(View());
  ASSERT_NE(d, nullptr);
  d->letterhead();
  const render::Op op = TextOp(d->rec.pages.back(), "Muster GmbH");
  EXPECT_EQ(op.Size, 24);
  EXPECT_EQ(op.Font, "b");
  EXPECT_EQ(op.Color, "#1f4e8c");
  // w measures in the current font, so the name's face and size are set again before its width is
  // taken; the right edge is 25 + 165 = 190.
  d->font("b", d->ink(), 24);
  EXPECT_NEAR(op.X + d->w("Muster GmbH"), 190, 1e-9);
  EXPECT_EQ(d->y, 35) << "few lines: the address row starts at 35";
}

TEST(LetterHead, TooLongNamesShrinkToTheMinimumAndEndInAnEllipsis) {
  render::view v = View();
  v.Seller.Name = "Gesellschaft für außergewöhnlich lange Firmennamen und Beispiele mbH";
  // 300 letters stay wider than 165 even at size 6, so both lines have to be cut, while the
  // seller's name only has to shrink.
  v.SenderLines = {std::string(300, 'x')};
  v.LegalLines = {std::string(300, 'y')};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->letterhead();
  const auto texts = Ops(d->rec.pages.back(), "text");
  ASSERT_EQ(texts.size(), 3u) << "none of the lines wraps";
  EXPECT_LT(texts[0].Size, 24);
  EXPECT_GT(texts[0].Size, 9);
  EXPECT_EQ(texts[0].Text, v.Seller.Name);
  EXPECT_EQ(texts[1].Size, 6);
  // The ellipsis is three bytes long in UTF-8, hence the last three bytes of the text.
  EXPECT_EQ(texts[1].Text.substr(texts[1].Text.size() - 3), "\u2026");
  EXPECT_EQ(texts[2].Size, 6);
  EXPECT_EQ(texts[2].Text.substr(texts[2].Text.size() - 3), "\u2026");
  for (const auto& t : texts) {
    d->font(t.Font, d->ink(), t.Size);
    EXPECT_GE(t.X, 25 - 1e-9) << t.Text;
  }
}

TEST(LetterHead, ManySenderLinesPushTheAddressRowDown) {
  render::view v = View();
  v.SenderLines = {"Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4", "Zeile 5"};
  v.LegalLines = {"Recht 1", "Recht 2"};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->letterhead();
  const double nameH = 24 * 0.3528 * 1.12;
  const double sender = 1 + 4 * 0.6 + 5 * 8.5 * 0.3528 * 1.35;
  const double legal = 1.2 + 2 * 6.8 * 0.3528 * 1.3;
  EXPECT_NEAR(d->y, 10 + nameH + sender + legal + 2, 1e-9);
  EXPECT_NEAR(TextOp(d->rec.pages.back(), "Zeile 2").Y - TextOp(d->rec.pages.back(), "Zeile 1").Y,
              0.6 + 8.5 * 0.3528 * 1.35, 1e-9);
}

TEST(AddressRow, IsAtLeast45HighAndTheInformationBlockEndsAt190) {
  render::view v = View();
  v.ReturnLine = "Muster GmbH · Hauptstraße 1 · 12345 Berlin";
  v.Buyer = {"Kunde AG", {}};
  v.Info = {{"Rechnungsnr.", "1", ""}, {"Datum", "08.11.2026", ""}};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->y = 35;
  d->addressRow();
  // 35 + 45: the recipient ends at 46.32 and the information block at 48.38, so the minimum height
  // decides.
  EXPECT_EQ(d->y, 80);
  const auto& ops = d->rec.pages.back();
  const render::Op key = TextOp(ops, "Rechnungsnr.");
  const render::Op value = TextOp(ops, "08.11.2026");
  EXPECT_NEAR(key.X, 190 - 62, 1e-9) << "narrow blocks are 62 mm wide";
  d->font("r", d->muted(), 8.8);
  // Every value starts at the same x, behind the widest key at size 8.8 and a gap of 3, whichever
  // row it stands in.
  EXPECT_NEAR(value.X, 128 + d->w("Rechnungsnr.") + 3, 1e-9);
  EXPECT_EQ(TextOp(ops, "Kunde AG").Font, "sb");
  EXPECT_EQ(Ops(ops, "text").size(), 6u) << "return line, name alone, two keys, two values";
  const auto rule = Ops(ops, "line");
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_NEAR(rule[0].Y, 35 + 3.33396 + 0.6, 1e-9);
  EXPECT_EQ(rule[0].X2, 105);
}

TEST(AddressRow, LongValuesWrapInABlockOfAtMost78AndLongNamesWrap) {
  render::view v = View();
  v.Buyer = {"Kunde mit einem sehr langen Namen der über achtzig Millimeter hinausreicht AG",
             {"Postfach 12", "12345 Berlin"}};
  v.Info = {{"E-Mail", "rechnungseingang.abteilung.buchhaltung@beispiel-unternehmen.de", ""},
            {"Datum", "08.11.2026", ""}};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->y = 35;
  d->addressRow();
  const auto& ops = d->rec.pages.back();
  const render::Op key = TextOp(ops, "E-Mail");
  EXPECT_NEAR(key.X, 190 - 78, 1e-9);
  // Within the address row only the recipient's name is set in this face, so counting these texts
  // gives the number of lines it was split into.
  const auto sb = [&] {
    std::vector<render::Op> out;
    for (const auto& op : Ops(ops, "text")) {
      if (op.Font == "sb") out.push_back(op);
    }
    return out;
  }();
  EXPECT_EQ(sb.size(), 2u) << "the name wraps in the semibold face";
  const render::Op date = TextOp(ops, "08.11.2026");
  EXPECT_NEAR(date.Y - key.Y, 0.25 + 2 * 8.8 * 0.3528 * 1.35 + 0.25, 1e-9) << "the wrapped value takes two lines";
  // Two name lines and two address lines of 4.89 each end at 60.99, so the row still ends at 35 +
  // 45 = 80.
  const double recipientEnd = 35 + 3.33396 + 0.6 + 2.5 + 4 * 4.889808;
  EXPECT_NEAR(d->y, std::max(80.0, recipientEnd), 1e-9);
}

TEST(Subject, IsBold13PointWithSixAboveAndThreeBelow) {
  auto d = FirstPage(View());
  ASSERT_NE(d, nullptr);
  d->y = 80;
  d->subject();
  const render::Op op = TextOp(d->rec.pages.back(), "Rechnung Nr. 1");
  EXPECT_EQ(op.Size, 13);
  EXPECT_EQ(op.Font, "b");
  // The recorded Y is the baseline, 0.8 of the size below the top of the line: 86 + 3.67 = 89.67.
  // The factor 1.35 counts only towards the height.
  EXPECT_NEAR(op.Y, 86 + 0.8 * 13 * 0.3528, 1e-9);
  EXPECT_NEAR(d->y, 86 + 13 * 0.3528 * 1.35 + 3, 1e-9);
}

// Repeats c n times. With "ä", two bytes in UTF-8, 34 characters make 68 bytes, so the cases below
// show that the limit of 34 counts characters.
std::string Chars(std::size_t n, std::string_view c) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += c;
  return s;
}

// Value i has valueChars[i] characters and the key R0, R1 and so on; rows is the number of
// different heights at which the labels end up.
struct RefsCase {
  std::string name;
  std::vector<std::size_t> valueChars;
  // x of each value's label, in order.
  std::vector<double> labelX;
  int rows;
};

class Refs : public ::testing::TestWithParam<RefsCase> {};

TEST_P(Refs, ShortValuesShareARowWideOnesTakeTheFullWidth) {
  const auto& c = GetParam();
  render::view v = View();
  for (std::size_t i = 0; i < c.valueChars.size(); ++i) {
    v.Refs.push_back({"R" + std::to_string(i), Chars(c.valueChars[i], "ä"), ""});
  }
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->y = 100;
  d->refs();
  const auto& ops = d->rec.pages.back();
  std::vector<double> ys;
  for (std::size_t i = 0; i < c.labelX.size(); ++i) {
    const render::Op label = TextOp(ops, "R" + std::to_string(i) + ":");
    EXPECT_EQ(label.X, c.labelX[i]) << i;
    // Labels come in reading order, so a Y unlike the last one means a new row; the two labels of
    // a pair are drawn from the same y and compare equal exactly.
    if (ys.empty() || ys.back() != label.Y) ys.push_back(label.Y);
  }
  EXPECT_EQ(static_cast<int>(ys.size()), c.rows);
}

// 34 is the last short length and 35 the first wide one. A short value before a wide one keeps its
// row to itself, and so does the odd one at the end.
INSTANTIATE_TEST_SUITE_P(Pairs, Refs,
                         ::testing::Values(RefsCase{"TwoShortShare", {34, 34}, {25, 111.5}, 1},
                                           RefsCase{"WideAlone", {35}, {25}, 1},
                                           RefsCase{"ShortThenWideStaysLeft", {10, 35}, {25, 25}, 2},
                                           RefsCase{"WideThenTwoShort", {40, 3, 3}, {25, 25, 111.5}, 2},
                                           RefsCase{"ThreeShort", {1, 2, 3}, {25, 111.5, 25}, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(Refs, NoReferencesTakeNoSpace) {
  auto d = FirstPage(View());
  ASSERT_NE(d, nullptr);
  d->y = 100;
  d->refs();
  // With an empty list refs returns before the closing 3 is added, and notes has nothing to loop
  // over, so y stays exactly 100.
  EXPECT_EQ(d->y, 100);
  d->notes();
  EXPECT_EQ(d->y, 100);
}

TEST(Refs, AShortPairAdvancesByTheTallerHalfAndThreeAfterTheBlock) {
  render::view v = View();
  v.Refs = {{"Bestellung", "4711", ""}, {"Vertrag", "V-2026-0815", ""}};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->y = 100;
  d->refs();
  // Both halves are one line of 4.10 high: 100 + 4.10 + 0.4 + 3 = 107.50.
  EXPECT_NEAR(d->y, 100 + 8.6 * 0.3528 * 1.35 + 0.4 + 3, 1e-9);
}

const double kNoteLine = 9.5 * 0.3528 * 1.35;

TEST(Notes, AShortNoteThatDoesNotFitMovesWhole) {
  render::view v = View();
  v.Notes = {"eins\nzwei\ndrei"};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  // The start is 0.01 too low for three lines of 4.52, so ensure breaks the page before the first
  // line is drawn; text on the next page starts at 22.
  d->y = d->bottom - 3 * kNoteLine + 0.01;
  d->notes();
  EXPECT_EQ(d->page, 2);
  EXPECT_TRUE(Ops(d->rec.pages[0], "text", "eins").empty());
  EXPECT_EQ(TextOp(d->rec.pages[1], "eins").Y, 22 + 0.8 * 9.5 * 0.3528);
  EXPECT_NEAR(d->y, 22 + 3 * kNoteLine + 2, 1e-9);
}

TEST(Notes, ALongNoteStartsWhenThreeLinesFitAndContinuesOnTheNextPage) {
  render::view v = View();
  std::string note;
  for (int i = 1; i <= 10; ++i) note += (i > 1 ? "\n" : "") + std::string("Zeile ") + std::to_string(i);
  v.Notes = {note};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  const double start = d->bottom - 4 * kNoteLine;
  d->y = start;
  d->notes();
  ASSERT_EQ(d->rec.pages.size(), 2u);
  for (int i = 1; i <= 4; ++i) {
    const render::Op op = TextOp(d->rec.pages[0], "Zeile " + std::to_string(i));
    EXPECT_NEAR(op.Y, start + (i - 1) * kNoteLine + 0.8 * 9.5 * 0.3528, 1e-9);
  }
  for (const auto& op : Ops(d->rec.pages[0], "text")) {
    if (op.Text.starts_with("Zeile")) {
      EXPECT_LE(op.Y, d->bottom) << op.Text;
    }
  }
  EXPECT_EQ(testutil::PageOf(render::Job{"", d->rec.pages, {}}, "Zeile 5"), 1) << "no line is lost";
  EXPECT_NEAR(TextOp(d->rec.pages[1], "Zeile 5").Y, 22 + 0.8 * 9.5 * 0.3528, 1e-9);
  EXPECT_NEAR(d->y, 22 + 6 * kNoteLine + 2, 1e-9);
}

TEST(Notes, ALongNoteMovesWhenNotEvenThreeLinesFit) {
  render::view v = View();
  v.Notes = {"a\nb\nc\nd\ne"};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  // Two and a half lines are less than the three that ensure asks for, so the note leaves nothing
  // behind on the first page.
  d->y = d->bottom - 2.5 * kNoteLine;
  d->notes();
  EXPECT_TRUE(Ops(d->rec.pages[0], "text", "a").empty());
  EXPECT_EQ(Ops(d->rec.pages[1], "text").size(), 5u + 2u) << "five lines and the short head";
}

TEST(Notes, LineFeedsAndEmptyLinesAreKept) {
  render::view v = View();
  v.Notes = {"oben\n\nunten", "zweite"};
  auto d = FirstPage(v);
  ASSERT_NE(d, nullptr);
  d->y = 100;
  d->notes();
  const auto& ops = d->rec.pages.back();
  // An empty line keeps its full height, so the third line sits two lines below the first; the
  // next note starts after three lines and the gap of 2.
  EXPECT_NEAR(TextOp(ops, "unten").Y - TextOp(ops, "oben").Y, 2 * kNoteLine, 1e-9);
  EXPECT_NEAR(TextOp(ops, "zweite").Y - TextOp(ops, "oben").Y, 3 * kNoteLine + 2, 1e-9);
}

}  // namespace
}  // namespace blv::pdfexport
