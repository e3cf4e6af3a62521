// The page frame: body limits, short head on follow pages, footer columns, page label and the
// draft mark.
#include <gtest/gtest.h>

#include "pdfexport/internal.h"
#include "pdfexport/test_util.h"

namespace blv::pdfexport {
namespace {

using testutil::Ops;
using testutil::Start;
using testutil::TextOp;
using testutil::View;

// Draws the footer of the last page, so it is called once per document and after all measuring of
// open pages. A failed job is reported and replaced by an empty one, which the page counts checked
// afterwards then catch.
render::Job Finished(pdfDoc& d) {
  auto job = finishJob(d);
  EXPECT_TRUE(job.has_value());
  return job ? std::move(*job) : render::Job{};
}

TEST(Frame, WithoutFooterColumnsTheBodyEndsAt285Point55) {
  auto d = Start(View());
  ASSERT_NE(d, nullptr);
  // No lines leave only the 1.45 mm above the first one. The rule is then at 290 − 1.45 = 288.55
  // and the body ends 3 mm higher.
  EXPECT_DOUBLE_EQ(d->footH, 1.45);
  d->newPage();
  EXPECT_EQ(d->page, 1);
  EXPECT_EQ(d->y, 10);
  EXPECT_DOUBLE_EQ(d->bottom, 285.55);
  const render::Job job = Finished(*d);
  ASSERT_EQ(job.Pages.size(), 1u);
  const auto rules = Ops(job.Pages[0], "line");
  ASSERT_EQ(rules.size(), 1u) << "the footer rule is drawn all the same";
  EXPECT_DOUBLE_EQ(rules[0].Y, 288.55);
  EXPECT_EQ(rules[0].Width, 0.25);
  const render::Op label = TextOp(job.Pages[0], "Seite 1 von 1");
  // The baseline lies 0.8 of the 7 pt font size below the top of the label, with 0.3528 mm to the
  // point.
  EXPECT_NEAR(label.Y, 291.28952 + 0.8 * 7 * 0.3528, 1e-9);
}

TEST(Frame, PageLabelIsRightAlignedOnTheTextWithTheAlias) {
  for (const auto& [lang, page1, alias] :
       {std::tuple{"de", "Seite 1 von 2", "Seite 1 von {nb}"}, {"en", "Page 1 of 2", "Page 1 of {nb}"}}) {
    auto d = Start(View(lang));
    ASSERT_NE(d, nullptr);
    d->newPage();
    d->newPage();
    // w measures in the current font, so the label's font is set again after newPage has used
    // another.
    d->font("r", d->muted(), 7);
    const double aliasW = d->w(alias);
    const render::Job job = Finished(*d);
    ASSERT_EQ(job.Pages.size(), 2u);
    const render::Op op = TextOp(job.Pages[0], page1);
    // The text starts where the placeholder would, although the final number has a different
    // width; the right edge is therefore only exact for the alias.
    EXPECT_NEAR(op.X, 190 - aliasW, 1e-9) << lang;
    EXPECT_EQ(op.Color, "#5b616b");
    EXPECT_EQ(op.Size, 7);
    EXPECT_EQ(testutil::PageOf(job, lang == std::string("de") ? "Seite 2 von 2" : "Page 2 of 2"), 1);
  }
}

TEST(Frame, FooterColumnsShareTheWidth) {
  render::view narrow = View();
  narrow.Footer = {{"Muster GmbH", "Hauptstraße 1 · 12345 Berlin"}, {"IBAN DE02 1203 0000 0000 2020 51"}};
  auto d = Start(narrow);
  ASSERT_NE(d, nullptr);
  d->font("r", d->muted(), 7);
  // The widest line of each column counts, here the address and not the name. Two columns have 165
  // − 5 = 160 mm, and what is left over is halved.
  const double n0 = d->w("Hauptstraße 1 · 12345 Berlin"), n1 = d->w("IBAN DE02 1203 0000 0000 2020 51");
  ASSERT_EQ(d->footCols.size(), 2u);
  EXPECT_NEAR(d->footCols[0].w, n0 + (160 - n0 - n1) / 2, 1e-9);
  EXPECT_NEAR(d->footCols[1].w, n1 + (160 - n0 - n1) / 2, 1e-9);
  EXPECT_NEAR(d->footH, 1.45 + 2 * 3.087, 1e-12);

  render::view wide = View();
  const std::string long1(120, 'a'), long2(60, 'b');
  wide.Footer = {{long1}, {long2}, {"IBAN DE02 1203 0000 0000 2020 51"}};
  d = Start(wide);
  ASSERT_NE(d, nullptr);
  d->font("r", d->muted(), 7);
  const double w0 = d->w(long1), w1 = d->w(long2), w2 = d->w("IBAN DE02 1203 0000 0000 2020 51");
  // Makes sure the case really is too wide for three columns, which have 165 − 2 × 5 = 155 mm;
  // otherwise the shrinking would not be tested.
  ASSERT_GT(w0 + w1 + w2, 155);
  EXPECT_NEAR(d->footCols[2].w, w2, 1e-9) << "a column within an equal share keeps its width";
  EXPECT_EQ(d->footCols[2].lines.size(), 1u);
  // The third column keeps w2, so the first two share the rest in the ratio of their natural
  // widths.
  const double scale = (155 - w2) / (w0 + w1);
  EXPECT_NEAR(d->footCols[0].w, w0 * scale, 1e-9) << "the wide ones shrink in proportion";
  EXPECT_NEAR(d->footCols[1].w, w1 * scale, 1e-9);
  EXPECT_GT(d->footCols[0].lines.size(), 1u) << "a shrunk column wraps";
  EXPECT_NEAR(d->footH, 1.45 + static_cast<double>(d->footCols[0].lines.size()) * 3.087, 1e-9);

  render::view allWide = View();
  allWide.Footer = {{long1}, {long1}};
  d = Start(allWide);
  ASSERT_NE(d, nullptr);
  // No column is within the equal share, so none is kept and each becomes w × 160 / (2 × w) = 80.
  EXPECT_NEAR(d->footCols[0].w, 80, 1e-9);
  EXPECT_NEAR(d->footCols[1].w, 80, 1e-9);
}

TEST(Frame, AFooterColumnEndsInAnEllipsisAfterItsLastAllowedLine) {
  const std::vector<std::string> full = {"Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4", "Zeile 5"};
  std::vector<std::string> over = full;
  over.push_back("Zeile 6");
  const struct {
    const char* what;
    std::vector<std::string> column;
    std::vector<std::string> lines;
  } cases[] = {
      {"as many lines as allowed stay", full, full},
      {"one more cuts the last allowed one", over, {"Zeile 1", "Zeile 2", "Zeile 3", "Zeile 4", "Zeile 5…"}},
  };
  // Ties the literal lines to the constant: if the limit changes, this stops the test before the
  // cases mislead.
  ASSERT_EQ(full.size(), kFootMaxLines);
  for (const auto& c : cases) {
    render::view v = View();
    // The second column has a single line, so the first one alone sets the height, which is the
    // same in both cases.
    v.Footer = {c.column, {"IBAN DE02 1203 0000 0000 2020 51"}};
    auto d = Start(v);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->footCols[0].lines, c.lines) << c.what;
    EXPECT_NEAR(d->footH, 1.45 + static_cast<double>(kFootMaxLines) * 3.087, 1e-9) << c.what;
  }
}

TEST(Frame, OneFooterColumnIsLeftAlignedSeveralEndWithARightAlignedOne) {
  render::view one = View();
  one.Footer = {{"Muster GmbH"}};
  auto d = Start(one);
  ASSERT_NE(d, nullptr);
  d->newPage();
  render::Job job = Finished(*d);
  EXPECT_EQ(TextOp(job.Pages[0], "Muster GmbH").X, 25);

  render::view three = View();
  three.Footer = {{"links"}, {"mitte"}, {"rechts"}};
  d = Start(three);
  ASSERT_NE(d, nullptr);
  d->newPage();
  d->font("r", d->muted(), 7);
  const double rw = d->w("rechts");
  // Widths and the 5 mm gaps are added up as drawFooter steps through them; the spare room fills
  // the columns, so the sum reaches the right margin at 190.
  const double endOfLast = 25 + d->footCols[0].w + 5 + d->footCols[1].w + 5 + d->footCols[2].w;
  job = Finished(*d);
  EXPECT_EQ(TextOp(job.Pages[0], "links").X, 25);
  EXPECT_NEAR(TextOp(job.Pages[0], "rechts").X, endOfLast - rw, 1e-9);
  EXPECT_NEAR(endOfLast, 190, 1e-9);
}

TEST(Frame, FollowPagesHaveTheShortHeadWithTheSellerNameShortened) {
  render::view v = View();
  // Far wider than the space left beside the head, so the name has to be cut.
  v.Seller.Name = std::string(200, 'S');
  auto d = Start(v);
  ASSERT_NE(d, nullptr);
  d->newPage();
  // The footer label is recorded only when a page is left or closed, so the open first page has no
  // text yet.
  EXPECT_TRUE(Ops(d->rec.pages.back(), "text").empty()) << "no short head on the first page";
  d->newPage();
  EXPECT_EQ(d->page, 2);
  EXPECT_EQ(d->y, 22);
  const auto& ops = d->rec.pages.back();
  d->font("r", d->muted(), 8.5);
  const double sw = d->w(v.ShortHead);
  const render::Op head = TextOp(ops, v.ShortHead);
  EXPECT_NEAR(head.X, 190 - sw, 1e-9);
  const auto texts = Ops(ops, "text");
  // The name is recorded before the head, and the open page has no label, which makes texts[0] the
  // name.
  ASSERT_EQ(texts.size(), 2u);
  const render::Op& name = texts[0];
  EXPECT_EQ(name.X, 25);
  // The ellipsis takes three bytes in UTF-8.
  EXPECT_EQ(name.Text.substr(name.Text.size() - 3), "\u2026");
  EXPECT_LE(25 + d->w(name.Text), 190 - sw - 6 + 1e-9) << "ends at least 6 mm before the short head";
  const auto rule = Ops(ops, "line");
  // Only the rule under the short head; the footer's rule is added when the page is finished.
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0].Y, 15.54838);
  EXPECT_EQ(rule[0].Width, 0.3);
}

TEST(Frame, EnsureStartsANewPageOnlyWhenTheBlockDoesNotFit) {
  auto d = Start(View());
  ASSERT_NE(d, nullptr);
  d->newPage();
  d->y = 200;
  d->ensure(d->bottom - 200);
  EXPECT_EQ(d->page, 1) << "a block ending exactly at the bottom fits";
  // A thousandth of a millimetre too much is enough to move the block, which shows that the
  // comparison has no tolerance.
  d->ensure(d->bottom - 200 + 0.001);
  EXPECT_EQ(d->page, 2);
  EXPECT_EQ(d->y, 22);
}

TEST(Frame, DraftMarkIsTheFirstOperationOfEveryPageInTheSameGreyInBothModes) {
  for (bool color : {true, false}) {
    render::view v = View();
    v.Draft = "ENTWURF";
    v.ColorPrint = color;
    auto d = Start(v);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) d->newPage();
    const render::Job job = Finished(*d);
    ASSERT_EQ(job.Pages.size(), 3u);
    for (const auto& page : job.Pages) {
      ASSERT_FALSE(page.empty());
      // Being first puts the mark beneath everything drawn later on the page.
      const render::Op& mark = page.front();
      EXPECT_EQ(mark.Text, "ENTWURF");
      EXPECT_EQ(mark.Color, "#e4e4e4");
      EXPECT_EQ(mark.Font, "b");
      EXPECT_EQ(Ops(page, "text", "ENTWURF").size(), 1u);
      EXPECT_GE(mark.Size, 40);
      EXPECT_LE(mark.Size, 120);
      // The chosen size is read back from the operation, since the test should hold for whatever
      // size between the limits fits.
      d->font("b", d->ink(), mark.Size);
      EXPECT_LE(d->w("ENTWURF"), 165);
      const double h = mark.Size * 0.3528;
      EXPECT_NEAR(mark.Y, (297 - h) / 2 + 0.8 * h, 1e-9) << "vertically centred";
      // The middle of the text area is 25 + 165 / 2 = 107.5, not the middle of the sheet.
      EXPECT_NEAR(mark.X + d->w("ENTWURF") / 2, 107.5, 1e-9) << "horizontally centred";
    }
  }
}

TEST(Frame, PrintModeColoursAreBlackAndMutedIsNearBlack) {
  render::view v = View();
  v.ColorPrint = false;
  v.Footer = {{"Fuß"}};
  auto d = Start(v);
  ASSERT_NE(d, nullptr);
  d->newPage();
  // The short head appears only from the second page on, so two pages are needed.
  d->newPage();
  const render::Job job = Finished(*d);
  EXPECT_EQ(TextOp(job.Pages[1], v.ShortHead).Color, "#1a1a1a");
  // Covers both rules of the finished page, the one under the short head and the one above the
  // footer.
  for (const auto& op : Ops(job.Pages[1], "line")) EXPECT_EQ(op.Color, "#000000");
}

}  // namespace
}  // namespace blv::pdfexport
