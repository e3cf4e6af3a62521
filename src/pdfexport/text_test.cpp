// Text primitives of the layout: cleaning, measuring, wrapping, shortening, fitting and cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdfexport/internal.h"
#include "pdfexport/test_util.h"

namespace blv::pdfexport {
namespace {

using testutil::Start;
using testutil::View;

// Input and expected output for both the clean and the oneLine suites, so the same kind of text,
// such as "a\tb", can be held against either function.
struct CleanCase {
  std::string in, want;
};

class Clean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Clean, MapsTabsAndDropsControlsAndAstralCharacters) {
  EXPECT_EQ(clean(GetParam().in), GetParam().want);
}

// A carriage return vanishes while the line feed stays, so "a\r\nb" keeps its two lines. A byte
// that is not valid UTF-8 becomes U+FFFD rather than being dropped, and the variation selector
// U+FE0F goes although it lies below U+10000.
INSTANTIATE_TEST_SUITE_P(Texts, Clean,
                         ::testing::Values(CleanCase{"plain", "plain"}, CleanCase{"a\tb", "a b"},
                                           CleanCase{"a\r\nb", "a\nb"}, CleanCase{"x\U0001F600y", "xy"},
                                           CleanCase{"\x01z\x1f", "z"}, CleanCase{"Größe €", "Größe €"},
                                           CleanCase{"bad\xff", "bad\uFFFD"}, CleanCase{"", ""},
                                           CleanCase{"\u270F\uFE0F Stift", "\u270F Stift"}));

class OneLine : public ::testing::TestWithParam<CleanCase> {};

TEST_P(OneLine, LineFeedsWithTheBlanksAroundThemBecomeOneBlank) {
  EXPECT_EQ(oneLine(GetParam().in), GetParam().want);
}

// Only runs that hold a line feed collapse: "a  b" keeps both blanks. The ends are not trimmed
// either, so "\nab\n" keeps one blank on each side.
INSTANTIATE_TEST_SUITE_P(Texts, OneLine,
                         ::testing::Values(CleanCase{"Anschrift\n\t\t\tZusatz", "Anschrift Zusatz"},
                                           CleanCase{"a \r\n\n b", "a b"}, CleanCase{"a\tb", "a b"},
                                           CleanCase{"\nab\n", " ab "}, CleanCase{"a  b", "a  b"}));

struct CentsCase {
  int64_t cents;
  std::string want;
};

class FormatCents : public ::testing::TestWithParam<CentsCase> {};

TEST_P(FormatCents, GroupsUnitsAndPadsCents) { EXPECT_EQ(formatCents(GetParam().cents), GetParam().want); }

// The minus is U+2212, not the ASCII hyphen, and it must appear even when the units are 0, as for
// -5. The smallest int64_t has no positive counterpart in its type, so a plain negation before
// formatting would overflow.
INSTANTIATE_TEST_SUITE_P(
    Amounts, FormatCents,
    ::testing::Values(CentsCase{123456, "1.234,56"}, CentsCase{-5, "\u22120,05"}, CentsCase{0, "0,00"},
                      CentsCase{99, "0,99"}, CentsCase{100000000, "1.000.000,00"}, CentsCase{-123456, "\u22121.234,56"},
                      CentsCase{std::numeric_limits<int64_t>::min(), "\u221292.233.720.368.547.758,08"},
                      CentsCase{std::numeric_limits<int64_t>::max(), "92.233.720.368.547.758,07"}));

class Primitives : public ::testing::Test {
 protected:
  // The fatal assertion keeps a test body from running on a null document. Tests start with the
  // regular face at 10 points and set another font themselves where they need one.
  void SetUp() override {
    d_ = Start(View());
    ASSERT_NE(d_, nullptr);
    d_->font("r", d_->ink(), 10);
  }
  std::unique_ptr<pdfDoc> d_;
};

TEST_F(Primitives, WidthGrowsWithSizeAndIgnoresNothing) {
  EXPECT_EQ(d_->w(""), 0);
  const double at10 = d_->w("Rechnung");
  EXPECT_GT(at10, 10);
  EXPECT_LT(at10, 20);
  d_->font("r", d_->ink(), 20);
  // Widths must scale linearly with the size, without rounding to whole units; CellAlign relies on
  // this to compute its font size.
  EXPECT_NEAR(d_->w("Rechnung"), 2 * at10, 1e-9);
  // Back to 10 points, so that the face is the only difference from at10.
  d_->font("b", d_->ink(), 10);
  EXPECT_GT(d_->w("Rechnung"), at10) << "bold is wider";
}

struct SplitCase {
  std::string name;
  std::string text;
  // Width as a text measured in the current font (plus extra mm).
  std::string widthOf;
  // Moves the limit just past or just below a measured text: with -0.01, "aaa bbb" no longer fits
  // its own width and has to break.
  double extra;
  std::vector<std::string> want;
};

class Split : public Primitives, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(Split, WrapsAtWhiteSpaceAndInsideLongWords) {
  const auto& c = GetParam();
  // Measured here and not in the case table, because a width needs the document and its current
  // font.
  const double width = d_->w(c.widthOf) + c.extra;
  EXPECT_EQ(d_->split(c.text, width), c.want);
}

// Empty and blank texts give one empty line, not an empty list. At width 0 each line still takes
// one character, so splitting always advances. All four blanks at a break disappear, although the
// width has room for two of them.
INSTANTIATE_TEST_SUITE_P(
    Texts, Split,
    ::testing::Values(SplitCase{"Empty", "", "x", 0, {""}}, SplitCase{"Blank", "  \t ", "x", 0, {""}},
                      SplitCase{"LineFeeds", "a\nb", "abc", 0, {"a", "b"}},
                      SplitCase{"EmptyLineKept", "a\n\nb", "abc", 0, {"a", "", "b"}},
                      SplitCase{"ExactWidthFits", "aaa bbb", "aaa bbb", 0, {"aaa bbb"}},
                      SplitCase{"BreakAtSpace", "aaa bbb", "aaa bbb", -0.01, {"aaa", "bbb"}},
                      SplitCase{"SpacesDroppedAtBreak", "aaa    bbb", "aaa  ", 0, {"aaa", "bbb"}},
                      SplitCase{"LongWordCut", "abcdefgh", "abc", 0.01, {"abc", "def", "gh"}},
                      SplitCase{"ZeroWidthOneCharPerLine", "abc", "", 0, {"a", "b", "c"}},
                      SplitCase{"NoBreakSpaceHolds", "12\u00a0EUR xx", "12\u00a0EUR", 0.01, {"12\u00a0EUR", "xx"}},
                      SplitCase{"CarriageReturnsVanish", "a\r\nb", "abc", 0, {"a", "b"}}),
    [](const auto& info) { return info.param.name; });

// The shortening as defined: drop one character at a time while the rest and "..." are too wide.
std::string NaiveEllipsis(pdfDoc& d, const std::string& text, double width) {
  const std::u32string t = cleanRunes(text);
  // A text that fits comes back cleaned but untrimmed; blanks are trimmed only after a cut.
  if (d.w(utf8(t)) <= width) return utf8(t);
  // Stops at one character even if that is too wide with the ellipsis, so the result may exceed
  // the width.
  std::size_t n = t.size();
  while (n > 1 && d.w(utf8(t.substr(0, n)) + "\u2026") > width) --n;
  // The view points into t, which must outlive it. Trimming happens after the length is chosen and
  // does not try to fill the space it frees.
  std::u32string_view cut(t.data(), n);
  while (!cut.empty() && cut.back() == U' ') cut.remove_suffix(1);
  while (!cut.empty() && cut.front() == U' ') cut.remove_prefix(1);
  return utf8(cut) + "\u2026";
}

TEST_F(Primitives, EllipsisMatchesTheCharacterByCharacterDefinition) {
  const std::vector<std::string> texts = {"Muster GmbH & Co. KG, Niederlassung Süd", "a b c d e f g h i j",
                                          "WWWWWWWWWW", "Straße\t12 – 3. OG", "x"};
  for (const auto& t : texts) {
    // The range runs from 0, which forces the one-character minimum, to 200 mm, which leaves even
    // the longest text whole.
    for (double width : {0.0, 1.0, 5.0, 12.5, 20.0, 40.0, 200.0}) {
      EXPECT_EQ(d_->ellipsis(t, width), NaiveEllipsis(*d_, t, width)) << t << " @ " << width;
    }
  }
}

TEST_F(Primitives, EllipsisCutsWithinWidthAndTrims) {
  EXPECT_EQ(d_->ellipsis("kurz", 100), "kurz");
  // Exactly enough room for "Muster " with its blank plus the ellipsis, so the cut falls after the
  // blank and only trimming can remove it.
  const std::string cut = d_->ellipsis("Muster GmbH & Co. KG", d_->w("Muster ") + d_->w("\u2026"));
  EXPECT_EQ(cut, "Muster\u2026") << "white space before the ellipsis is trimmed";
  EXPECT_EQ(d_->ellipsis("Wasser", 0), "W\u2026") << "one character and the ellipsis at least";
  EXPECT_LE(d_->w(d_->ellipsis(std::string(500, 'x'), 30)), 30);
}

// Dropping one character at a time, as NaiveEllipsis does, would measure nearly the whole megabyte
// again at each step; this input makes such an implementation very slow.
TEST_F(Primitives, EllipsisOfAMegabyteLongTextKeepsItsStart) {
  std::string huge = "Anfang ";
  while (huge.size() < (1u << 20)) huge += "Verkäufername ";
  const std::string out = d_->ellipsis(huge, 100);
  EXPECT_EQ(out.substr(0, 7), "Anfang ");
  EXPECT_LE(d_->w(out), 100);
  // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the result.
  EXPECT_EQ(out.substr(out.size() - 3), "\u2026");
}

TEST_F(Primitives, FitSizeTakesTheLargestQuarterPointSizeThatFits) {
  EXPECT_EQ(d_->fitSize("Kurz", "b", 24, 9, 165), 24);
  const std::string longer(40, 'M');
  const double s = d_->fitSize(longer, "b", 24, 9, 165);
  ASSERT_GT(s, 9);
  ASSERT_LT(s, 24);
  // Sizes step down from the maximum of 24 in quarters. Quarters are exact in binary, so the
  // remainder can be compared with 0 directly.
  EXPECT_EQ(std::fmod(24 - s, 0.25), 0);
  d_->font("b", d_->ink(), s);
  EXPECT_LE(d_->w(longer), 165);
  // The next larger step must be too wide; without this check any smaller size that fits would
  // pass.
  d_->font("b", d_->ink(), s + 0.25);
  EXPECT_GT(d_->w(longer), 165);
  EXPECT_EQ(d_->fitSize(std::string(400, 'M'), "b", 24, 9, 165), 9) << "the minimum when nothing fits";
}

struct CellCase {
  std::string align;
  double wantOffset;  // in units of (box width - text width)
};

class CellAlign : public Primitives, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellAlign, RecordsTheBaselineAndTheAlignedStart) {
  // A size at which the text is exactly 20 mm wide.
  d_->font("r", d_->ink(), 1);
  // Width is proportional to size, so 20 divided by the width at 1 point gives the size for 20 mm.
  const double size = 20 / d_->w("Gesamtbetrag");
  d_->font("r", d_->ink(), size);
  ASSERT_NEAR(d_->w("Gesamtbetrag"), 20, 1e-9);
  d_->newPage();
  d_->cell("Gesamtbetrag", GetParam().align, 25, 100, 165, 5);
  const render::Op op = d_->rec.pages.back().back();
  EXPECT_EQ(op.Kind, "text");
  // The free space is 165 - 20 = 145 mm, so the text starts at 25 for "L", 97.5 for "C" and 170
  // for "R".
  EXPECT_NEAR(op.X, 25 + GetParam().wantOffset * 145, 1e-9);
  // The baseline lies 0.8 of the font size below the top of the box, with 0.3528 mm to a point;
  // the box height of 5 plays no part.
  EXPECT_NEAR(op.Y, 100 + 0.8 * size * 0.3528, 1e-12);
  EXPECT_EQ(op.Font, "r");
  EXPECT_EQ(op.Color, "#1d1f23");
}

// An unknown alignment such as "X" falls back to the left.
INSTANTIATE_TEST_SUITE_P(Alignments, CellAlign,
                         ::testing::Values(CellCase{"L", 0}, CellCase{"C", 0.5}, CellCase{"R", 1}, CellCase{"X", 0}));

TEST_F(Primitives, CellOfBlankTextRecordsNothingAndCleansTheRest) {
  d_->newPage();
  // Counted after newPage, so operations the new page may already hold do not matter.
  const std::size_t before = d_->rec.pages.back().size();
  d_->cell("   ", "L", 25, 50, 100, 5);
  d_->cell("", "R", 25, 50, 100, 5);
  EXPECT_EQ(d_->rec.pages.back().size(), before);
  d_->cell("a\tb\r\U0001F600", "L", 25, 50, 100, 5);
  EXPECT_EQ(d_->rec.pages.back().back().Text, "a b");
  d_->cell("Erweiterte Anschrift\n\t\t\tZusatz", "L", 25, 50, 100, 5);
  EXPECT_EQ(d_->rec.pages.back().back().Text, "Erweiterte Anschrift Zusatz") << "no line feed glyph on one line";
}

TEST_F(Primitives, ParaMeasuresWithoutDrawingAndDrawsLineByLine) {
  d_->newPage();
  const std::size_t before = d_->rec.pages.back().size();
  const double h = d_->para("eins\nzwei\ndrei", "r", d_->ink(), false, 25, 50, 165, 9.5, 1.35, "L");
  // One line is 9.5 * 0.3528 * 1.35, about 4.525 mm, so three take about 13.574 mm. The drawing
  // call below must return exactly this height, or space reserved by measuring would not match
  // what is drawn.
  EXPECT_NEAR(h, 3 * 9.5 * 0.3528 * 1.35, 1e-12);
  EXPECT_EQ(d_->rec.pages.back().size(), before);
  EXPECT_EQ(d_->para("eins\nzwei\ndrei", "r", d_->ink(), true, 25, 50, 165, 9.5, 1.35, "L"), h);
  const auto& ops = d_->rec.pages.back();
  ASSERT_EQ(ops.size(), before + 3);
  EXPECT_EQ(ops[before + 2].Text, "drei");
  // From the first baseline to the third there are two line heights, not three.
  EXPECT_NEAR(ops[before + 2].Y - ops[before].Y, 2 * 9.5 * 0.3528 * 1.35, 1e-12);
}

TEST_F(Primitives, PairLabelTakesAtMostSixTenthsOfTheWidth) {
  d_->newPage();
  const std::string label(60, 'L');
  const double h = d_->pair(label, "Wert", true, 25, 50, 78.5, 8.6);
  EXPECT_NEAR(h, 8.6 * 0.3528 * 1.35, 1e-12);
  const auto& ops = d_->rec.pages.back();
  // The label has to be recorded just before the value, and nothing after the value.
  const render::Op& l = ops[ops.size() - 2];
  const render::Op& v = ops.back();
  EXPECT_EQ(l.Text.substr(l.Text.size() - 3), "\u2026");
  // The label column ends at 0.6 * 78.5 = 47.1 mm; with a gap of 2 mm the value starts at 25 +
  // 49.1 = 74.1.
  EXPECT_NEAR(v.X, 25 + 0.6 * 78.5 + 2, 1e-9);
  EXPECT_EQ(l.Color, "#5b616b") << "labels are muted";
  EXPECT_EQ(v.Text, "Wert");
}

TEST(StickyError, AnUnreadableImageFailsTheRunAndStopsDrawing) {
  auto d = Start(View());
  ASSERT_NE(d, nullptr);
  d->newPage();
  // A PNG signature with no valid chunk after it. The failure is kept in err, and later calls
  // check that state instead of reporting errors of their own.
  d->registerImage("giro", "\x89PNG\r\n\x1a\n nothing more");
  ASSERT_TRUE(d->err.has_value());
  EXPECT_NE(d->err->Message().find("giro"), std::string::npos) << d->err->Message();
  d->font("r", d->ink(), 10);
  EXPECT_EQ(d->w("Text"), 0) << "widths are 0 in the error state";
  const std::size_t ops = d->rec.pages.back().size();
  d->cell("Text", "L", 25, 50, 100, 5);
  d->line(d->ink(), 25, 60, 190, 60, 0.2);
  EXPECT_EQ(d->rec.pages.back().size(), ops);
  auto pdf = finishPDF(*d);
  ASSERT_FALSE(pdf.has_value());
  // The first error must reach the caller of finishPDF unchanged.
  EXPECT_EQ(pdf.error().Message(), d->err->Message());
}

TEST(StickyError, AnImageTooLargeIsRefusedBeforeDecoding) {
  auto d = Start(View());
  ASSERT_NE(d, nullptr);
  // A PNG signature and header that declare 100000 x 100000 pixels, with no image data.
  std::string png = "\x89PNG\r\n\x1a\n";
  // The explicit lengths here and below are needed because the literals contain NUL bytes, at
  // which a plain conversion would stop.
  png += std::string("\0\0\0\x0dIHDR", 8);
  // Width and height are big-endian: 00 01 86 a0 is 0x186a0, or 100000.
  png += std::string("\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 13);
  png += std::string(4, '\0');
  d->registerImage("stamplogo", png);
  ASSERT_TRUE(d->err.has_value());
  // Finding the declared size in the message shows that the refusal came from the header and not
  // from the absent image data.
  EXPECT_NE(d->err->Message().find("100000"), std::string::npos) << d->err->Message();
}

}  // namespace
}  // namespace blv::pdfexport
