/*
 * Checks the stamp picture and the logo import by decoding their PNG output again and looking at
 * size and pixels. The StampPreview tests go through layout and rasteriser with real stamps, so
 * they compare measurements, colours or two previews with each other. The StampPicture tests pass
 * hand-built jobs straight to the cutting step, where 254 dpi makes the expected sizes exact. The
 * logo tests feed generated picture files to LogoFromImage and unpack the data URL through
 * LogoSize.
 */
#include "pdfexport/stamp_preview.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "imaging/imaging.h"
#include "imaging/test_images.h"
#include "pdfexport/raster_test_util.h"

namespace blv::pdfexport {
namespace {

namespace testimg = imaging::testimg;
using testutil::FillOp;
using testutil::FrameOp;

render::StampField Field(std::string label, std::string kind, std::string value = {}) {
  render::StampField f;
  f.Label = std::move(label);
  f.Kind = std::move(kind);
  f.Value = std::move(value);
  return f;
}

// The date field must stay first: TodayStandsForHeute replaces the value of Fields[0] to compare
// previews.
render::Stamp Sample(int64_t columns) {
  render::Stamp s;
  s.Title = "Rechnungsprüfung";
  s.Columns = columns;
  s.Fields = {Field("Eingegangen am", "date", "{heute}"), Field("Kostenstelle", "text"), Field("Sachkonto", "text"),
              Field("sachlich richtig", "check")};
  return s;
}

// A decoding failure is recorded without ending the test, and an image of 0 x 0 comes back.
imaging::Image Decoded(const std::string& png) {
  auto img = imaging::Decode(png);
  EXPECT_TRUE(img) << img.error().Message();
  return img ? std::move(*img) : imaging::Image{};
}

// Pixels of exactly this colour.
int Count(const imaging::Image& img, std::array<uint8_t, 3> c) {
  // Alpha is ignored, and the match is exact, so blended pixels at the edges of strokes and glyphs
  // do not count.
  int n = 0;
  for (int y = 0; y < img.H; ++y) {
    for (int x = 0; x < img.W; ++x) {
      const uint8_t* p = img.At(x, y);
      n += p[0] == c[0] && p[1] == c[1] && p[2] == c[2] ? 1 : 0;
    }
  }
  return n;
}

// The frames are thus 70 and 92 mm wide.
struct WidthCase {
  std::string name;
  int64_t columns;
  // Frame width plus 1 mm on each side, in millimetres.
  double mm;
};

class StampPreviewWidth : public ::testing::TestWithParam<WidthCase> {};

// At 144 dpi, 72 mm are 408.2 pixels and 94 mm are 532.9. Both edges of the cut are rounded
// separately, hence the tolerance of one pixel.
TEST_P(StampPreviewWidth, IsTheFrameWithOneMillimetreAround) {
  auto png = StampPreview(Sample(GetParam().columns), model::Kind::Invoice, 144, "de", true);
  ASSERT_TRUE(png) << png.error().Message();
  const imaging::Image img = Decoded(*png);
  EXPECT_NEAR(img.W, GetParam().mm * 144 / 25.4, 1);
  EXPECT_GT(img.H, 100);
}

INSTANTIATE_TEST_SUITE_P(Columns, StampPreviewWidth,
                         ::testing::Values(WidthCase{"OneColumn", 0, 72}, WidthCase{"TwoColumns", 2, 94}),
                         [](const ::testing::TestParamInfo<WidthCase>& i) { return i.param.name; });

TEST(StampPreview, EmptyStampIsAnEmptyFrameNotTheFactoryStamp) {
  // With neither title nor fields, StampPreview sets a single space as the title before the layout
  // sees the stamp.
  auto empty = StampPreview(render::Stamp{}, model::Kind::Invoice, 144, "de", false);
  ASSERT_TRUE(empty) << empty.error().Message();
  const imaging::Image img = Decoded(*empty);
  const double s = 144 / 25.4;
  // Frame 9.4 mm high (title line and paddings), plus the margins.
  EXPECT_NEAR(img.H, (9.415 + 2) * s, 2);
  // Ink on the frame only: the blank title draws nothing.
  int inside = 0, frame = 0;
  for (int y = 0; y < img.H; ++y) {
    for (int x = 0; x < img.W; ++x) {
      const bool dark = img.At(x, y)[0] < 128;
      // The frame's line runs 1 mm inside the cut, and its rounded corners stay within 1.5 mm of
      // both edges. A band of 2 mm therefore takes in the whole frame and leaves only the content
      // area as inside.
      const bool border = x < 2 * s || y < 2 * s || x > img.W - 2 * s || y > img.H - 2 * s;
      (border ? frame : inside) += dark ? 1 : 0;
    }
  }
  EXPECT_GT(frame, 100);
  EXPECT_EQ(inside, 0);

  auto factory = StampPreview(render::DefaultStamp(model::Kind::Invoice, render::LocalNow()), model::Kind::Invoice,
                              144, "de", false);
  ASSERT_TRUE(factory);
  // 100 pixels are 17.6 mm at this resolution, far more than rounding could explain, so the two
  // previews show different stamps.
  EXPECT_GT(Decoded(*factory).H, img.H + 100);
}

TEST(StampPreview, TodayStandsForHeute) {
  const render::ZonedTime now = render::LocalNow();
  // The offset is added before rounding down to days, because the local date counts: 23:30 UTC
  // with an offset of 3600 seconds is already 00:30 of the next day.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now.Time + std::chrono::seconds(now.Offset))};
  char today[16];
  std::snprintf(today, sizeof today, "%02u.%02u.%04d", static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
  render::Stamp withToday = Sample(0);
  withToday.Fields[0].Value = today;
  render::Stamp other = Sample(0);
  other.Fields[0].Value = "01.01.2000";
  auto heute = StampPreview(Sample(0), model::Kind::Invoice, 144, "de", true);
  auto dated = StampPreview(withToday, model::Kind::Invoice, 144, "de", true);
  auto old = StampPreview(other, model::Kind::Invoice, 144, "de", true);
  ASSERT_TRUE(heute && dated && old);
  // The same text must give the same bytes, PNG encoding included. The third preview, with another
  // date, shows that the value is drawn at all; without it, a layout ignoring the field would
  // pass.
  EXPECT_EQ(*heute, *dated);
  EXPECT_NE(*heute, *old);
}

// Each mode is checked for its own colour and for the absence of the other one, so a stamp drawn
// partly in the wrong mode fails too. The accent is the same for the frame and the title.
TEST(StampPreview, ColourModeDrawsFrameAndTitleInTheAccentColour) {
  constexpr std::array<uint8_t, 3> accent{31, 78, 140}, black{0, 0, 0};
  auto colour = StampPreview(Sample(0), model::Kind::Invoice, 144, "de", true);
  auto print = StampPreview(Sample(0), model::Kind::Invoice, 144, "de", false);
  ASSERT_TRUE(colour && print);
  const imaging::Image c = Decoded(*colour), p = Decoded(*print);
  EXPECT_GT(Count(c, accent), 50);
  EXPECT_EQ(Count(c, black), 0);
  EXPECT_GT(Count(p, black), 50);
  EXPECT_EQ(Count(p, accent), 0);
}

// Uses print mode and English, which the other previews do not combine, and asks only that the
// layout produces a stamp that can be found for each kind.
TEST(StampPreview, EveryKindHasItsStamp) {
  for (model::Kind k : {model::Kind::Other, model::Kind::Invoice, model::Kind::CreditNote, model::Kind::Quotation,
                        model::Kind::DespatchAdvice}) {
    auto png = StampPreview(Sample(2), k, 96, "en", false);
    EXPECT_TRUE(png) << static_cast<int>(k) << ": " << png.error().Message();
  }
}

TEST(StampPicture, WithoutDashedFrameTheStampIsNotFound) {
  render::Job job;
  // Neither page qualifies: the first has no frame, and the second has one with an empty dash
  // list, which the search passes over.
  job.Pages = {{FillOp(10, 10, 5, 5)}, {FrameOp(20, 30, 70, 40, {})}};
  auto png = internal::stampPicture(job, 144);
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().Message(), "Stempel nicht gefunden");
  // stampPicture takes the job by value, so this one is unchanged and can be used again. Without
  // pages the search ends at once, and the same error comes back before anything is rendered.
  job.Pages.clear();
  EXPECT_FALSE(internal::stampPicture(job, 144));
}

TEST(StampPicture, FrameOnALaterPageIsCutFromThatPage) {
  // Ten pixels a millimetre; page 2 marks the inside of its frame, page 1 has its own frame
  // without dashes.
  render::Job job;
  job.Pages = {{FrameOp(20, 30, 70, 40, {})}, {FillOp(40, 40, 10, 10), FrameOp(20, 30, 70, 40)}, {}};
  auto png = internal::stampPicture(job, 254);
  ASSERT_TRUE(png) << png.error().Message();
  const imaging::Image img = Decoded(*png);
  // The frame spans 20 to 90 mm by 30 to 70 mm; with 1 mm around it the cut is 72 x 42 mm, or 720
  // x 420 pixels, starting at page pixel (190, 290).
  EXPECT_EQ(img.W, 720);
  EXPECT_EQ(img.H, 420);
  // The fill covers page pixels 400 to 499 both ways, which is x 210 to 309 and y 110 to 209 in
  // the cut. The point (250, 150) is black only if the second page was rendered; (100, 300) lies
  // in the frame but outside the fill.
  EXPECT_EQ(img.At(250, 150)[0], 0);
  EXPECT_EQ(img.At(100, 300)[0], 255);
}

TEST(StampPicture, CutEndsAtThePageEdge) {
  render::Job job;
  job.Pages = {{FrameOp(-0.5, 250, 70, 50)}};
  auto png = internal::stampPicture(job, 254);
  ASSERT_TRUE(png) << png.error().Message();
  const imaging::Image img = Decoded(*png);
  // The left edge at -1.5 mm is clamped to 0 and the right one is 70.5 mm, giving 705 pixels. The
  // top is 249 mm or row 2490, and the bottom at 301 mm is clamped to the page height of 2970.
  EXPECT_EQ(img.W, 705);
  EXPECT_EQ(img.H, 2970 - 2490);
}

std::pair<int, int> LogoSize(const std::string& url) {
  constexpr std::string_view prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
  // Leaves before substr, which throws when the start lies past the end of a shorter string.
  if (!url.starts_with(prefix)) return {0, 0};
  const Base64Decoded png = DecodeBase64(std::string_view(url).substr(prefix.size()), Base64Mode::AllOrNothing);
  EXPECT_TRUE(png.ok);
  // The type named in the URL is only text, so the bytes are examined as well.
  EXPECT_EQ(imaging::Sniff(png.data), imaging::Format::PNG);
  const imaging::Image img = Decoded(png.data);
  return {img.W, img.H};
}

struct LogoCase {
  int w, h;
  int wantW, wantH;
};

class LogoScaling : public ::testing::TestWithParam<LogoCase> {};

TEST_P(LogoScaling, FitsSixHundredByTwoHundredAndNeverGrows) {
  const LogoCase& c = GetParam();
  auto url = LogoFromImage(testimg::PNG(testimg::Make(c.w, c.h, true), false, false));
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_EQ(LogoSize(*url), (std::pair{c.wantW, c.wantH}));
}

// The smaller of the two ratios decides, capped at 1: 1200 x 300 gives min(0.5, 0.67) and so 600 x
// 150, while 50 x 20 stays as it is. For 10000 x 1 the factor 0.06 would cut the height to 0, so
// it is raised to 1; 1 x 1000 does the same for the width.
INSTANTIATE_TEST_SUITE_P(Sizes, LogoScaling,
                         ::testing::Values(LogoCase{1200, 300, 600, 150}, LogoCase{300, 600, 100, 200},
                                           LogoCase{50, 20, 50, 20}, LogoCase{10000, 1, 600, 1},
                                           LogoCase{600, 200, 600, 200}, LogoCase{1, 1000, 1, 200}),
                         [](const ::testing::TestParamInfo<LogoCase>& i) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, which the two sizes joined by an x satisfy.
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

TEST(LogoFromImage, KeepsTransparencyAndIsReEncoded) {
  const imaging::Image src = testimg::Make(50, 20, true);
  const std::string in = testimg::PNG(src, false, true);
  auto url = LogoFromImage(in);
  ASSERT_TRUE(url) << url.error().Message();
  // 22 is the length of "data:image/png;base64,".
  const Base64Decoded png = DecodeBase64(std::string_view(*url).substr(22), Base64Mode::AllOrNothing);
  // The picture already fits the limits, so differing bytes show that even then it is encoded anew
  // and not passed through.
  EXPECT_NE(png.data, in);
  const imaging::Image out = Decoded(png.data);
  ASSERT_EQ(out.W, 50);
  bool translucent = false;
  for (int y = 0; y < out.H; ++y) {
    for (int x = 0; x < out.W; ++x) translucent = translucent || out.At(x, y)[3] < 255;
  }
  EXPECT_TRUE(translucent);
}

struct FormatCase {
  std::string name;
  // A function and not the bytes themselves, so each picture is made when its test runs and not
  // when the tests are registered.
  std::function<std::string()> bytes;
};

class LogoFormats : public ::testing::TestWithParam<FormatCase> {};

// TIFF and WebP are decoded too, though the error text lists PNG, JPEG and GIF. At 40 x 30 no
// scaling applies, so the size must come back unchanged.
TEST_P(LogoFormats, AreAcceptedAlthoughTheMessageNamesThree) {
  auto url = LogoFromImage(GetParam().bytes());
  ASSERT_TRUE(url) << url.error().Message();
  EXPECT_EQ(LogoSize(*url), (std::pair{40, 30}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LogoFormats,
    ::testing::Values(
        FormatCase{"PNG", [] { return testimg::PNG(testimg::Make(40, 30), false, true); }},
        FormatCase{"JPEG", [] { return testimg::JPEG(testimg::Make(40, 30), 90, false); }},
        FormatCase{"GIF", [] { return testimg::GIF({{testimg::Solid(40, 30, {200, 10, 10, 255})}}); }},
        FormatCase{"TIFF", [] { return testimg::TIFF({testimg::Make(40, 30, true)}, true); }},
        FormatCase{"WebP", [] { return testimg::WebP(testimg::Make(40, 30), true); }}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return i.param.name; });

struct LogoErrorCase {
  std::string name;
  std::function<std::string()> bytes;
  std::string message;
};

class LogoErrors : public ::testing::TestWithParam<LogoErrorCase> {};

// The cases stop at different stages: decoding, the check for an empty picture, and the size limit
// on the finished data URL.
TEST_P(LogoErrors, HaveTheirMessage) {
  auto url = LogoFromImage(GetParam().bytes());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().Message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LogoErrors,
    ::testing::Values(
        LogoErrorCase{"BMP", [] { return testimg::BMP(); }, "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF)."},
        LogoErrorCase{"Text", [] { return std::string("kein Bild"); },
                      "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF)."},
        LogoErrorCase{"HugeDeclaredPNG", [] { return testimg::HugePNG(20000, 20000); },
                      "Das Bild lässt sich nicht lesen (PNG, JPEG oder GIF)."},
        // A screen of 0 x 0 and a frame of no width.
        LogoErrorCase{"EmptyGIF",
                      [] {
                        std::string g = testimg::HugeGIFFrame(0, 4);
                        // Bytes 6 to 9 of a GIF hold the screen's width and height, two bytes
                        // each. They are cleared so that the file still decodes but yields a
                        // picture without pixels.
                        for (int i = 6; i < 10; ++i) g[static_cast<std::size_t>(i)] = 0;
                        return g;
                      },
                      "Das Bild ist leer."},
        // Noise does not compress: a PNG of this size is far beyond 400,000 bytes as Base64.
        LogoErrorCase{"TooLargeAfterEncoding",
                      [] {
                        // 600 x 200 already fits, so scaling cannot shrink or smooth the noise.
                        // The raw data is 480,000 bytes, and Base64 adds a third.
                        imaging::Image img = imaging::Blank(600, 200);
                        uint32_t v = 12345;
                        for (uint8_t& b : img.Pix) {
                          // The fixed start value gives the same noise on every run, and the
                          // unsigned product wraps by definition. The top byte is used because the
                          // low bits of such a generator repeat after short periods and would
                          // compress.
                          v = v * 1103515245u + 12345u;
                          b = static_cast<uint8_t>(v >> 24);
                        }
                        return testimg::PNG(img, false, false);
                      },
                      "Das Logo ist zu groß."}),
    [](const ::testing::TestParamInfo<LogoErrorCase>& i) { return i.param.name; });

}  // namespace
}  // namespace blv::pdfexport
