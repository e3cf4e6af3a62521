/*
 * Checks colour parsing against a table, the recorder's path from text() to job(), and the
 * embedded fonts. The recorder tests set its public fields directly, as a layout would, and then
 * inspect the recorded operations or the finished Job.
 */
#include "render/job.h"

#include <gtest/gtest.h>

#include "render/fonts.h"

namespace blv::render {
namespace {

struct ColorCase {
  std::string text;
  std::array<uint8_t, 3> want;
};

class ParseColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ParseColorTest, ReadsSevenByteHexOrGivesBlack) {
  EXPECT_EQ(ParseColor(GetParam().text), GetParam().want) << GetParam().text;
}

// "#1f4e8g" fails at its last digit, after red and green are already read, and must still give
// plain black instead of a half-read colour. The eight-byte text shows that a surplus digit is not
// simply cut off.
INSTANTIATE_TEST_SUITE_P(Colors, ParseColorTest,
                         ::testing::Values(ColorCase{"#1f4e8c", {31, 78, 140}}, ColorCase{"#1F4E8C", {31, 78, 140}},
                                           ColorCase{"#ffffff", {255, 255, 255}}, ColorCase{"1F4E8C", {0, 0, 0}},
                                           ColorCase{"#1F4", {0, 0, 0}}, ColorCase{"", {0, 0, 0}},
                                           ColorCase{"#1f4e8g", {0, 0, 0}}, ColorCase{"#1f4e8c0", {0, 0, 0}}));

TEST(Rgb, HexIsLowerCaseWithTwoDigitsPerChannel) {
  EXPECT_EQ((rgb{31, 78, 140}.hex()), "#1f4e8c");
  EXPECT_EQ((rgb{0, 0, 0}.hex()), "#000000");
  EXPECT_EQ((rgb{238, 240, 242}.hex()), "#eef0f2");
}

TEST(Recorder, BlankTextsLeaveNoOperation) {
  recorder r;
  r.style = "b";
  r.size = 9.5;
  r.color = {29, 31, 35};
  r.text("", 1, 2);
  r.text("   ", 1, 2);
  // A no-break space counts as blank too, and a blank text must not even open a page.
  r.text("\u00a0\t", 1, 2);
  EXPECT_TRUE(r.pages.empty());
  r.text(" x ", 3, 4);
  ASSERT_EQ(r.pages.size(), 1u);
  ASSERT_EQ(r.pages[0].size(), 1u);
  const Op& op = r.pages[0][0];
  EXPECT_EQ(op.Kind, "text");
  EXPECT_EQ(op.Text, " x ");
  EXPECT_EQ(op.Font, "b");
  EXPECT_EQ(op.Size, 9.5);
  EXPECT_EQ(op.Color, "#1d1f23");
  EXPECT_EQ(op.X, 3);
  EXPECT_EQ(op.Y, 4);
}

TEST(Recorder, JobReplacesPageCountAliasInTextsOnly) {
  recorder r;
  r.title = "Rechnung Nr. 1";
  r.images["giro"] = "png";
  for (int p = 1; p <= 3; ++p) {
    r.newPage();
    r.text("Seite " + std::to_string(p) + " von {nb}", 0, 0);
    Op img;
    img.Kind = "image";
    // The alias is kept here, since job() rewrites it only in operations of kind "text".
    img.Image = "{nb}";
    r.add(img);
  }
  Job j = r.job();
  EXPECT_EQ(j.Title, "Rechnung Nr. 1");
  ASSERT_EQ(j.Pages.size(), 3u);
  EXPECT_EQ(j.Pages[1][0].Text, "Seite 2 von 3");
  EXPECT_EQ(j.Pages[1][1].Image, "{nb}");
  EXPECT_EQ(j.Images.at("giro"), "png");
  EXPECT_TRUE(r.pages.empty());
}

TEST(Recorder, OnePageJobHasPageCountOne) {
  recorder r;
  r.text("{nb}/{nb}", 0, 0);
  Job j = r.job();
  ASSERT_EQ(j.Pages.size(), 1u);
  EXPECT_EQ(j.Pages[0][0].Text, "1/1");
}

TEST(Fonts, EveryStyleHasAnEmbeddedTrueTypeFace) {
  // "x" is no known style; it has to fall back to the regular face.
  for (std::string_view style : {"r", "b", "i", "sb", "x"}) {
    auto data = FontFile(style);
    ASSERT_TRUE(data.has_value()) << style;
    ASSERT_GT(data->size(), 100000u) << style;
    // The bytes 00 01 00 00 open a TrueType file; the length is given because the literal starts
    // with a zero byte.
    EXPECT_EQ(data->substr(0, 4), std::string_view("\0\1\0\0", 4)) << style;
  }
  EXPECT_EQ(FontFileName("x"), FontFileName("r"));
  EXPECT_EQ(FontFileName("sb"), "SourceSans3-600.ttf");
}

}  // namespace
}  // namespace blv::render
