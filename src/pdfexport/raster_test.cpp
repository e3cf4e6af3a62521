/*
 * Renders small hand-built jobs and checks single pixels, ink runs or whole bitmaps against
 * positions worked out from millimetres and resolution. The shared builders supply the operations,
 * OnePage wraps them into a job, MustRender turns that into a bitmap and At reads it back. At 254
 * dpi a coordinate in millimetres times ten is a pixel edge, so the exact probes use that
 * resolution. The last test instead lays out a generated invoice and compares each page with
 * pdftoppm's picture of the PDF made from the same document and options.
 */
#include "pdfexport/raster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "imaging/imaging.h"
#include "parse/parse.h"
#include "pdfexport/internal.h"
#include "pdfexport/pdfexport.h"
#include "pdfexport/raster_test_util.h"
#include "platform/process.h"
#include "testsupport/invoice_gen.h"

namespace blv::pdfexport {
namespace {

namespace fs = std::filesystem;
using namespace testutil;

// 254 dpi: ten pixels per millimetre.
constexpr double kDpi10 = 254;

render::Job OnePage(std::vector<render::Op> ops) {
  render::Job j;
  j.Pages.push_back(std::move(ops));
  return j;
}

// page counts from 0. A failed render is recorded without ending the test and yields an empty
// bitmap, for which AllWhite is true.
Bitmap MustRender(const render::Job& job, int page, double dpi, internal::rasterCounts* counts = nullptr) {
  auto bm = internal::render(job, page, dpi, counts);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(bm) << bm.error().Message();
  return bm ? std::move(*bm) : Bitmap{};
}

// Pixels lie row by row, four bytes each, without padding: on a page 2100 pixels wide, (100, 100)
// starts at byte (100 * 2100 + 100) * 4 = 840,400. There is no range check, so x and y must lie
// inside the bitmap.
std::array<uint8_t, 4> At(const Bitmap& bm, int x, int y) {
  const uint8_t* p = &bm.Pix[(static_cast<std::size_t>(y) * bm.Width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> kWhite{255, 255, 255, 255};
constexpr std::array<uint8_t, 4> kBlack{0, 0, 0, 255};

// Compares the alpha bytes too, so a transparent pixel does not pass as white.
bool AllWhite(const Bitmap& bm) {
  return std::all_of(bm.Pix.begin(), bm.Pix.end(), [](uint8_t b) { return b == 255; });
}

std::string PNG(const imaging::Image& img) {
  auto png = imaging::EncodePNG(img);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

// 2 x 2 black and white squares.
std::string Checkerboard() {
  // Squares with an even x + y, (0, 0) and (1, 1), are black, the other two white, all of them
  // opaque.
  imaging::Image img = imaging::Blank(2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
      uint8_t* p = img.At(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return PNG(img);
}

// page is an index from 0 while the message counts from 1: index 2 is reported as "Seite 3".
struct PageCase {
  int page;
  std::string message;
};

class RenderOutside : public ::testing::TestWithParam<PageCase> {};

TEST_P(RenderOutside, IsAnErrorWithThePageCountedFromOne) {
  render::Job job;
  // Two pages make 0 and 1 the valid indices, so 2 is the first one past the end.
  job.Pages.resize(2);
  auto bm = Render(job, GetParam().page, 300);
  ASSERT_FALSE(bm);
  EXPECT_EQ(bm.error().Message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Pages, RenderOutside,
                         ::testing::Values(PageCase{-1, "Seite 0 gibt es nicht"}, PageCase{2, "Seite 3 gibt es nicht"},
                                           PageCase{7, "Seite 8 gibt es nicht"}));

struct SizeCase {
  double dpi;
  int w, h;
};

class RenderSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RenderSize, EmptyPageIsWhiteA4) {
  const Bitmap bm = MustRender(OnePage({}), 0, GetParam().dpi);
  EXPECT_EQ(bm.Width, GetParam().w);
  EXPECT_EQ(bm.Height, GetParam().h);
  // Asserted before the colour check, because AllWhite would also hold for an empty buffer.
  ASSERT_EQ(bm.Pix.size(), static_cast<std::size_t>(GetParam().w) * GetParam().h * 4);
  EXPECT_TRUE(AllWhite(bm));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, RenderSize,
                         ::testing::Values(SizeCase{300, 2480, 3508}, SizeCase{144, 1191, 1684},
                                           SizeCase{150, 1240, 1754}, SizeCase{72, 595, 842},
                                           SizeCase{kDpi10, 2100, 2970}));

TEST(Render, ResolutionWithoutABitmapIsAnError) {
  // NaN compares false with every number, so a plain test for dpi <= 0 would let it through. A
  // million dpi would need a page more than eight million pixels wide.
  for (double dpi : {0.0, -10.0, 1e6, std::nan("")}) {
    EXPECT_FALSE(Render(OnePage({}), 0, dpi)) << dpi;
  }
}

TEST(Render, FillSetsRoundedPixelRectangleInRGBAOrder) {
  // The far edges are exclusive and rounded: x runs from 100 to 200, y from 100 to 150.4, which
  // becomes 150. The last filled pixel is therefore (199, 149), and the four white probes sit one
  // pixel outside each side.
  const Bitmap bm = MustRender(OnePage({FillOp(10, 10, 10, 5.04, "#1f4e8c")}), 0, kDpi10);
  EXPECT_EQ(At(bm, 100, 100), (std::array<uint8_t, 4>{31, 78, 140, 255}));
  EXPECT_EQ(At(bm, 199, 149), (std::array<uint8_t, 4>{31, 78, 140, 255}));
  EXPECT_EQ(At(bm, 99, 100), kWhite);
  EXPECT_EQ(At(bm, 100, 99), kWhite);
  EXPECT_EQ(At(bm, 200, 120), kWhite);
  EXPECT_EQ(At(bm, 150, 150), kWhite);
}

// From (30, 40) a size of -10 x -5 spans x 20 to 30 and y 35 to 40, the same area as the second
// rectangle. The check for ink rules out two equal blank pages.
TEST(Render, FillWithNegativeSizeFillsItsMirror) {
  const Bitmap a = MustRender(OnePage({FillOp(30, 40, -10, -5)}), 0, 144);
  const Bitmap b = MustRender(OnePage({FillOp(20, 35, 10, 5)}), 0, 144);
  EXPECT_EQ(a.Pix, b.Pix);
  EXPECT_FALSE(AllWhite(a));
}

// The two fallbacks differ: an unknown kind is skipped without failing the render, while an
// unreadable colour still draws its shape, here probed at the centre of the square.
TEST(Render, UnknownKindDrawsNothingAndUnreadableColourIsBlack) {
  const render::Op circle = BoxOp("circle", 10, 10, 10, 10);
  EXPECT_TRUE(AllWhite(MustRender(OnePage({circle}), 0, 72)));
  const Bitmap bm = MustRender(OnePage({FillOp(10, 10, 10, 10, "red")}), 0, kDpi10);
  EXPECT_EQ(At(bm, 150, 150), kBlack);
}

// width is in millimetres, the rows are pixels at 254 dpi. Strokes thinner than a pixel are
// widened to one: 0 and 0.05 mm both cover 500 to 501, which is row 500, while 0.3 mm covers 499
// to 502, which is rows 499 to 501.
struct LineCase {
  std::string name;
  double width;
  // Rows fully covered by a horizontal line whose centre lies at y = 500.5 pixels.
  int firstRow, lastRow;
};

class RenderLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RenderLine, IsAtLeastOnePixelWideWithSquareEnds) {
  const Bitmap bm = MustRender(OnePage({LineOp(10, 50.05, 20, 50.05, GetParam().width)}), 0, kDpi10);
  // Two rows beyond each edge are read as well, so a stroke that is too wide or has soft edges
  // fails.
  for (int y = GetParam().firstRow - 2; y <= GetParam().lastRow + 2; ++y) {
    const bool inside = y >= GetParam().firstRow && y <= GetParam().lastRow;
    EXPECT_EQ(At(bm, 150, y), inside ? kBlack : kWhite) << "row " << y;
  }
  // The square caps reach half the stroke width past both ends.
  const int row = GetParam().firstRow;
  // For one pixel, half is 0.5: the left cap ends at 99.5, so pixel 99 is partly covered and 98 is
  // white, and on the right 200.5 makes 201 the first white pixel. For three pixels the cap ends
  // at 98.5 and 201.5, so 98 is tinted and 97 and 202 are white.
  const double half = std::max(GetParam().width * 10, 1.0) / 2;
  EXPECT_EQ(At(bm, 100, row), kBlack);
  EXPECT_EQ(At(bm, 199, row), kBlack);
  EXPECT_NE(At(bm, static_cast<int>(std::floor(100 - half)), row), kWhite);
  EXPECT_EQ(At(bm, static_cast<int>(std::floor(100 - half)) - 1, row), kWhite);
  EXPECT_EQ(At(bm, static_cast<int>(std::ceil(200 + half)), row), kWhite);
}

INSTANTIATE_TEST_SUITE_P(Widths, RenderLine,
                         ::testing::Values(LineCase{"Zero", 0, 500, 500}, LineCase{"Thin", 0.05, 500, 500},
                                           LineCase{"ThreePixels", 0.3, 499, 501}),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return i.param.name; });

// A point, a line of a billionth of a millimetre and a rectangle without extent have no usable
// direction. With square caps the 2 mm wide line would otherwise leave a 2 mm square.
TEST(Render, DegenerateStrokesDrawNothing) {
  render::Op rect = BoxOp("rect", 40, 40, 0, 0);
  rect.Width = 0.5;
  const render::Job job = OnePage({LineOp(10, 10, 10, 10, 0.5), LineOp(10, 20, 10 + 1e-9, 20, 2), rect});
  EXPECT_TRUE(AllWhite(MustRender(job, 0, 300)));
}

// The stroke is centred on the outline: 3 pixels wide, the left side covers 98.5 to 101.5, so
// pixel 100 is fully black. The probes take one point on each side and two opposite corners, then
// the unfilled middle.
TEST(Render, OutlinedRectangleHasItsFourSides) {
  render::Op rect = BoxOp("rect", 10, 10, 20, 10);
  rect.Width = 0.3;
  const Bitmap bm = MustRender(OnePage({rect}), 0, kDpi10);
  for (auto [x, y] : {std::pair{150, 100}, {150, 200}, {100, 150}, {300, 150}, {100, 100}, {300, 200}}) {
    EXPECT_EQ(At(bm, x, y), kBlack) << x << "," << y;
  }
  EXPECT_EQ(At(bm, 200, 150), kWhite);
}

// Lengths of the dark runs and of the light runs between them along a column, without the first
// and the last run (which the scan cuts).
std::pair<std::vector<int>, std::vector<int>> Runs(const Bitmap& bm, int x, int y0, int y1) {
  // A run is stored only if it both starts and ends at a change of colour inside the scan. With
  // rows 10 to 19 dark for 2, light for 3 and dark for 5, the result is no dark run and one light
  // run of 3.
  std::vector<int> dark, light;
  int start = y0;
  bool isDark = At(bm, x, y0)[0] < 128;
  for (int y = y0 + 1; y <= y1; ++y) {
    // y < y1 is tested first, so row y1 itself is never read; that step only ends the loop's last
    // run, which is then dropped.
    const bool d = y < y1 && At(bm, x, y)[0] < 128;
    if (d != isDark || y == y1) {
      if (start != y0 && y != y1) (isDark ? dark : light).push_back(y - start);
      start = y;
      isDark = d;
    }
  }
  return {dark, light};
}

// No runs give 0 instead of a division by zero.
double Mean(const std::vector<int>& v) {
  double s = 0;
  for (int x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

TEST(Render, StampFrameDashesRunThroughTheRoundedCorners) {
  // The frame spans 20 to 90 mm across and 20 to 60 mm down. With corners of 1.5 mm its straight
  // left side runs from 21.5 to 58.5 mm, which is the range scanned below.
  const render::Op frame = FrameOp(20, 20, 70, 40);
  const double s = 144 / 25.4;
  const Bitmap bm = MustRender(OnePage({frame}), 0, 144);
  // Along the left side: dashes of 1.4 mm (7.9 pixels) with gaps of 0.9 mm (5.1 pixels).
  const auto [dark, light] =
      Runs(bm, static_cast<int>(20 * s), static_cast<int>(std::ceil(21.5 * s)), static_cast<int>(58.5 * s));
  // The 37 mm side holds about 16 periods of 2.3 mm, so 8 complete runs of each kind are a loose
  // minimum that makes the means meaningful.
  ASSERT_GE(dark.size(), 8u);
  ASSERT_GE(light.size(), 8u);
  EXPECT_NEAR(Mean(dark), 1.4 * s, 0.5);
  EXPECT_NEAR(Mean(light), 0.9 * s, 0.5);
  // Every corner arc (longer than one period of the pattern) carries ink.
  for (auto [cx, cy] : {std::pair{20.0, 20.0}, {88.5, 20.0}, {20.0, 58.5}, {88.5, 58.5}}) {
    int ink = 0;
    // The quarter arc is 1.5 * pi / 2 = 2.36 mm long against a period of 2.3 mm, so wherever the
    // pattern starts, part of a dash falls on it. The box reaches 0.3 mm before and 1.8 mm past
    // the given point, enough for the arc and its stroke.
    for (int y = static_cast<int>((cy - 0.3) * s); y <= static_cast<int>((cy + 1.8) * s); ++y) {
      for (int x = static_cast<int>((cx - 0.3) * s); x <= static_cast<int>((cx + 1.8) * s); ++x) {
        ink += At(bm, x, y)[0] < 128 ? 1 : 0;
      }
    }
    EXPECT_GT(ink, 0) << "corner at " << cx << "," << cy;
  }
  // Inside the frame nothing is drawn.
  EXPECT_EQ(At(bm, static_cast<int>(50 * s), static_cast<int>(40 * s)), kWhite);
}

// The bold page must differ, which shows that the style has an effect at all, and the regular one
// must carry ink, since blank pages would be equal too.
TEST(Render, UnknownFontStyleIsTheRegularFace) {
  const Bitmap x = MustRender(OnePage({TextOp("Rechnung 2026 – Übersicht", "x", 12)}), 0, 144);
  const Bitmap r = MustRender(OnePage({TextOp("Rechnung 2026 – Übersicht", "r", 12)}), 0, 144);
  const Bitmap b = MustRender(OnePage({TextOp("Rechnung 2026 – Übersicht", "b", 12)}), 0, 144);
  EXPECT_EQ(x.Pix, r.Pix);
  EXPECT_NE(b.Pix, r.Pix);
  EXPECT_FALSE(AllWhite(r));
}

TEST(Render, TextSitsOnItsBaselineWithThePDFsAdvances) {
  // "HH" at 20 pt: nothing below the baseline, the cap height above it, and the second H one
  // advance of the PDF's width table after the first.
  const double s = kDpi10 / 25.4;
  const Bitmap bm = MustRender(OnePage({TextOp("HH", "r", 20, 20, 50)}), 0, kDpi10);
  int top = bm.Height, bottom = -1;
  std::vector<int> inkColumns;
  // Columns are the outer loop so that inkColumns comes out ascending, which the gap search below
  // relies on.
  for (int x = 0; x < bm.Width; ++x) {
    bool ink = false;
    for (int y = 0; y < bm.Height; ++y) {
      if (At(bm, x, y)[0] < 128) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        ink = true;
      }
    }
    if (ink) inkColumns.push_back(x);
  }
  // The baseline at 50 mm is the edge between rows 499 and 500, so the lowest inked row is 499.
  EXPECT_EQ(bottom, static_cast<int>(50 * s) - 1);
  // 20 pt are 7.06 mm or 70.6 pixels; a cap height of 0.66 of that puts the top about 46.6 pixels
  // above the baseline.
  EXPECT_NEAR(50 * s - top, 0.66 * 20 * 25.4 / 72 * s, 3);
  // Left edges of the two stems.
  ASSERT_FALSE(inkColumns.empty());
  int second = -1;
  for (std::size_t i = 1; i < inkColumns.size(); ++i) {
    // The crossbar inks the columns between the stems of one H, so a gap in the columns lies
    // between the letters. The minimum of 40 pixels keeps a break nearer the first stem from being
    // taken for it. If none is found, second stays -1 and the comparison below fails.
    if (inkColumns[i] - inkColumns[i - 1] > 1 && inkColumns[i] - inkColumns.front() > 40) {
      second = inkColumns[i];
      break;
    }
  }
  const auto& fonts = Fonts();
  ASSERT_TRUE(fonts);
  // adv counts in thousandths of the font size: a width of 700 would give 0.7 * 70.6 = 49.4
  // pixels. Both letters have the same left bearing, so the distance of their left edges is the
  // advance itself.
  const double advance = (*fonts)->r.adv(U'H') * 20 * 25.4 / 72 / 1000 * s;
  EXPECT_NEAR(second - inkColumns.front(), advance, 1);
}

// Faces are told apart by style and size: bold 9.5, bold 10 and regular 9.5 make three for four
// texts. Pictures go by name, so two names with equal bytes count twice, and the missing "fehlt"
// counts once although it is used twice.
TEST(Render, FacesAndPicturesAreMadeOncePerCall) {
  render::Job job = OnePage({TextOp("a", "b", 9.5), TextOp("b", "b", 9.5, 20, 60), TextOp("c", "b", 10), TextOp("d", "r", 9.5),
                             ImageOp("giro", 10, 10, 20, 20), ImageOp("giro", 40, 10, 20, 20),
                             ImageOp("stamplogo", 10, 40, 20, 20), ImageOp("fehlt", 10, 70, 20, 20),
                             ImageOp("fehlt", 10, 90, 20, 20)});
  job.Images["giro"] = Checkerboard();
  job.Images["stamplogo"] = Checkerboard();
  internal::rasterCounts counts;
  MustRender(job, 0, 72, &counts);
  EXPECT_EQ(counts.faces, 3);
  EXPECT_EQ(counts.pictures, 3);
}

// Pixels neither black nor white.
int Greys(const Bitmap& bm) {
  int n = 0;
  for (std::size_t i = 0; i < bm.Pix.size(); i += 4) n += bm.Pix[i] > 8 && bm.Pix[i] < 247 ? 1 : 0;
  return n;
}

// Each square of the picture is 10 mm wide, so the probes at 22 and 38 mm lie well away from the
// boundary at 30 mm and hold with smoothing too. Zero greys on the whole page also means that the
// picture's outer edges fall on whole pixels.
TEST(Render, PaymentCodeKeepsHardEdgesOtherPicturesAreSmoothed) {
  for (const std::string name : {"giro", "stamplogo"}) {
    render::Job job = OnePage({ImageOp(name, 20, 20, 20, 20)});
    job.Images[name] = Checkerboard();
    const Bitmap bm = MustRender(job, 0, 144);
    const double s = 144 / 25.4;
    EXPECT_EQ(At(bm, static_cast<int>(22 * s), static_cast<int>(22 * s)), kBlack) << name;
    EXPECT_EQ(At(bm, static_cast<int>(38 * s), static_cast<int>(22 * s)), kWhite) << name;
    if (name == "giro") {
      EXPECT_EQ(Greys(bm), 0);
    } else {
      EXPECT_GT(Greys(bm), 100);
    }
  }
}

// Blue at alpha 128 over opaque red leaves 255 * 127 / 255 = 127 of the red and adds 128 of blue,
// while the page stays opaque. The tolerance of 1 leaves room for rounding.
TEST(Render, PictureTransparencyBlendsOverThePage) {
  imaging::Image half = imaging::Blank(1, 1);
  uint8_t* p = half.At(0, 0);
  p[2] = 255;
  p[3] = 128;
  render::Job job = OnePage({FillOp(10, 10, 20, 20, "#ff0000"), ImageOp("stamplogo", 10, 10, 20, 20)});
  job.Images["stamplogo"] = PNG(half);
  const Bitmap bm = MustRender(job, 0, kDpi10);
  const auto px = At(bm, 200, 200);
  EXPECT_NEAR(px[0], 127, 1);
  EXPECT_EQ(px[1], 0);
  EXPECT_NEAR(px[2], 128, 1);
  EXPECT_EQ(px[3], 255);
}

TEST(Render, MissingOrUnreadablePictureDrawsNothing) {
  // Covers a name with no entry in Images and two entries that begin like a PNG and a JPEG but
  // continue with filler, so that recognising a format by its first bytes is not enough. The
  // render itself still succeeds.
  render::Job job = OnePage({ImageOp("fehlt", 10, 10, 20, 20), ImageOp("kaputt", 40, 10, 20, 20),
                             ImageOp("jpeg", 70, 10, 20, 20)});
  job.Images["kaputt"] = "\x89PNG\r\n\x1a\nkaputt";
  job.Images["jpeg"] = std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'x');
  EXPECT_TRUE(AllWhite(MustRender(job, 0, 72)));
}

TEST(Render, CallsOnTheSameJobRunSideBySide) {
  render::Job job = OnePage({TextOp("Parallel gezeichnet", "b", 14), LineOp(10, 10, 100, 80, 0.4),
                             ImageOp("giro", 120, 20, 30, 30)});
  job.Images["giro"] = Checkerboard();
  const Bitmap want = MustRender(job, 0, 100);
  // Sized before the threads start and not resized afterwards, so the references they hold stay
  // valid. Each thread writes its own element, and job is only read.
  std::vector<Bitmap> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&job, &g] { g = MustRender(job, 0, 100); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g.Pix, want.Pix);
}

// The built-in PDF and the rasteriser replay the same recording: pdftoppm's picture of the PDF
// and ours agree on where ink is and nearly on every pixel.
struct ppm {
  // pix holds three bytes per pixel without alpha, unlike the four of a Bitmap.
  int w = 0, h = 0;
  std::string pix;
};

ppm ReadPPM(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::istringstream in(ss.str());
  std::string magic;
  int max = 0;
  ppm out;
  in >> magic >> out.w >> out.h >> max;
  // Exactly one whitespace byte separates the header from the pixels. Left in place, it would
  // shift every channel by one; skipping more could swallow pixel bytes that look like whitespace.
  in.get();
  out.pix.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(out.pix.size(), static_cast<std::size_t>(out.w) * out.h * 3);
  return out;
}

TEST(Render, AgreesWithPdftoppmOfTheBuiltInPDF) {
  auto xml = testsupport::GenerateCII(testsupport::GenOptions{40, true, true, true});
  ASSERT_TRUE(xml);
  auto doc = parse::Bytes("rechnung.xml", *xml);
  ASSERT_TRUE(doc) << doc.error().Message();
  render::Options opt;
  opt.Lang = "de";
  opt.Now = {std::chrono::sys_days{std::chrono::year{2026} / 11 / 8}, 3600};
  opt.GiroCode = true;
  opt.ColorPrint = true;
  opt.Carry = true;
  auto pdf = PDF(*doc, opt);
  ASSERT_TRUE(pdf) << pdf.error().Message();
  auto job = Pages(*doc, opt);
  ASSERT_TRUE(job) << job.error().Message();
  ASSERT_GE(job->Pages.size(), 2u);

  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("blv-raster-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the PDF is complete on disk
  // before pdftoppm opens it.
  std::ofstream(dir / "doc.pdf", std::ios::binary) << *pdf;
  auto run = platform::Run({"/usr/bin/pdftoppm", "-r", "150", (dir / "doc.pdf").string(), (dir / "p").string()}, "",
                           {std::chrono::seconds(60), 0, 1 << 20});
  ASSERT_TRUE(run && run->Ok());

  for (std::size_t page = 0; page < job->Pages.size(); ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    // pdftoppm pads page numbers to the width of the last one, so names like p-1.ppm hold for
    // documents of up to nine pages.
    const ppm ref = ReadPPM(dir / ("p-" + std::to_string(page + 1) + ".ppm"));
    const Bitmap ours = MustRender(*job, static_cast<int>(page), 150);
    // Only the area common to both pictures is compared, as their rounded page sizes may differ.
    const int w = std::min(ref.w, ours.Width), h = std::min(ref.h, ours.Height);
    // Starts as an inside-out box, so the first dark pixel sets all four sides.
    std::array<int, 4> boxRef{w, h, -1, -1}, boxOurs{w, h, -1, -1};
    const auto grow = [](std::array<int, 4>& b, int x, int y) {
      b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    };
    double diff = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto* r = reinterpret_cast<const uint8_t*>(&ref.pix[(static_cast<std::size_t>(y) * ref.w + x) * 3]);
        const auto o = At(ours, x, y);
        int darkRef = 255, darkOurs = 255;
        for (int c = 0; c < 3; ++c) {
          diff += std::abs(int{r[c]} - int{o[static_cast<std::size_t>(c)]});
          // Ink is judged by the darkest channel, so coloured ink counts as well: (31, 78, 140)
          // gives 31, below the limit of 128.
          darkRef = std::min(darkRef, int{r[c]});
          darkOurs = std::min(darkOurs, int{o[static_cast<std::size_t>(c)]});
        }
        if (darkRef < 128) grow(boxRef, x, y);
        if (darkOurs < 128) grow(boxOurs, x, y);
      }
    }
    // The box catches shifted or lost content at the margins, which the mean over a largely white
    // page would hardly show.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(boxRef[k], boxOurs[k], 2) << "bounding box side " << k;
    const double mean = diff / (3.0 * w * h);
    // Anti-aliasing of glyphs and thin rules differs between the two; 2.4 to 3.1 measured.
    EXPECT_LT(mean, 4.0) << "mean absolute difference per channel";
    RecordProperty("mean_abs_diff_page_" + std::to_string(page + 1), std::to_string(mean));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace blv::pdfexport
