/*
 * Checks the image front end against pictures that the testimg helpers encode in memory, so most
 * expectations come from the same source picture as the bytes. One table runs the supported
 * formats through Decode and compares pixels, exactly or by a mean tolerance; another feeds it
 * small files with huge declared sizes and watches memory. Tests that compare error messages first
 * set the UI language to German. The last test ties the committed fuzz seeds to the helpers that
 * generate them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "imaging/test_images.h"
#include "testsupport/golden.h"

namespace blv::imaging {
namespace {

using namespace std::string_literals;

// Largest difference of any channel between two pictures of the same size; the colour of pixels
// invisible in both does not count.
int MaxDiff(const Image& a, const Image& b) {
  // Non-fatal checks are used because gtest's ASSERT macros need a function returning void. They
  // also catch pictures of equal area but different shape, such as 2 × 8 and 4 × 4, whose buffers
  // have the same length.
  EXPECT_EQ(a.W, b.W);
  EXPECT_EQ(a.H, b.H);
  // 256 is more than two 8-bit channels can differ by, so a size mismatch fails whatever limit the
  // caller sets within that range.
  if (a.Pix.size() != b.Pix.size()) return 256;
  int d = 0;
  for (std::size_t i = 0; i < a.Pix.size(); i += 4) {
    if (a.Pix[i + 3] == 0 && b.Pix[i + 3] == 0) continue;
    for (std::size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(a.Pix[i + c] - b.Pix[i + c]));
  }
  return d;
}

// Mean difference per channel, for lossy formats whose colour edges blur.
double MeanDiff(const Image& a, const Image& b) {
  EXPECT_EQ(a.Pix.size(), b.Pix.size());
  // The empty case also avoids dividing by zero.
  if (a.Pix.size() != b.Pix.size() || a.Pix.empty()) return 256;
  double sum = 0;
  // Alpha counts as a channel here. When both pictures are opaque it adds nothing to the sum but
  // still a quarter of the divisor, so a limit of 3 lets the three colour channels differ by 4 on
  // average.
  for (std::size_t i = 0; i < a.Pix.size(); ++i) sum += std::abs(a.Pix[i] - b.Pix[i]);
  return sum / static_cast<double>(a.Pix.size());
}

std::string Px(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  char buf[32];
  // The longest text, four times 255 with commas, takes 15 characters and the terminator, well
  // within the buffer.
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", p[0], p[1], p[2], p[3]);
  return buf;
}

TEST(Sniff, RecognisesEachFormatFromItsFirstBytes) {
  struct row {
    std::string bytes;
    Format want;
  };
  // The s suffix keeps embedded zero bytes. Without it the string would end at the first one, and
  // the TIFF row "II*\0" would shrink to three bytes and no longer match its signature. The WAVE
  // row shows that RIFF alone is not enough for WebP.
  const row rows[] = {
      {"\x89PNG\r\n\x1a\n...."s, Format::PNG},
      {"\xFF\xD8\xFF\xE0", Format::JPEG},
      {"GIF87a...", Format::GIF},
      {"GIF89a...", Format::GIF},
      {"II*\0"s, Format::TIFF},
      {"MM\0*"s, Format::TIFF},
      {"II+\0"s, Format::TIFF},
      {"RIFF\x10\0\0\0WEBPVP8 "s, Format::WebP},
      {"RIFF\x10\0\0\0WAVEfmt "s, Format::Unknown},
      {"WEBP"s, Format::Unknown},
      {"BM\x46\0\0\0"s, Format::BMP},
      {"%PDF-1.7", Format::Unknown},
      {"", Format::Unknown},
      {"\x89PN", Format::Unknown},
  };
  for (const row& r : rows) EXPECT_EQ(Sniff(r.bytes), r.want) << r.bytes;
}

// One encoded picture and what decoding it must give.
struct decodeCase {
  std::string name;
  // A function, so that encoding happens inside the running test and not while the table is built.
  std::function<std::string()> encode;
  Image want;
  // Mean channel difference allowed for lossy formats; lossless ones must match exactly.
  double lossy = 0;

  // gtest prints parameters through this; the name is more useful in a failure than the raw bytes
  // of the struct.
  friend void PrintTo(const decodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeFormats : public ::testing::TestWithParam<decodeCase> {};

TEST_P(DecodeFormats, GiveThePictureAsWritten) {
  const decodeCase& c = GetParam();
  auto img = Decode(c.encode());
  ASSERT_TRUE(img.has_value()) << img.error().Message();
  // A tolerance of 0 asks for an exact match, apart from the colour of pixels invisible in both
  // pictures.
  if (c.lossy > 0) {
    EXPECT_LE(MeanDiff(*img, c.want), c.lossy);
  } else {
    EXPECT_EQ(MaxDiff(*img, c.want), 0);
  }
}

// Copies red into green and blue and leaves alpha alone: 200, 30, 40 becomes 200, 200, 200, not a
// weighted brightness.
Image Grey(Image img) {
  for (std::size_t i = 0; i < img.Pix.size(); i += 4) img.Pix[i + 1] = img.Pix[i + 2] = img.Pix[i];
  return img;
}

// Flat colour blocks survive JPEG compression nearly unchanged.
Image Blocks() {
  // Four vertical bands, each 8 pixels wide like a JPEG block, so at full resolution no colour
  // edge runs through a block. x / 8 picks the band: 0 to 7 give the first colour, 24 to 31 the
  // last.
  Image img = Blank(32, 16);
  const std::array<uint8_t, 4> colours[] = {{200, 30, 40, 255}, {20, 160, 60, 255}, {240, 240, 240, 255},
                                            {10, 20, 120, 255}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) std::copy_n(colours[x / 8].begin(), 4, img.At(x, y));
  }
  return img;
}

// Each case pairs an encoder call with the picture expected back. The last argument turns the case
// name into the test's name, so names have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeFormats,
    ::testing::Values(
        decodeCase{"PNGRGBAWithAlpha", [] { return testimg::PNG(testimg::Make(7, 5, true), false, false); },
                   testimg::Make(7, 5, true)},
        decodeCase{"PNGPaletteInterlacedWithTransparency",
                   [] { return testimg::PNG(testimg::Make(13, 11, true), true, true); }, testimg::Make(13, 11, true)},
        decodeCase{"PNGSixteenBitsKeepTheirHighByte",
                   [] { return testimg::PNG(testimg::Make(6, 4, true), false, false, true); },
                   testimg::Make(6, 4, true)},
        decodeCase{"JPEGBaseline", [] { return testimg::JPEG(Blocks(), 95, false); }, Blocks(), 3},
        decodeCase{"JPEGProgressive", [] { return testimg::JPEG(Blocks(), 95, true); }, Blocks(), 3},
        decodeCase{"JPEGGrey", [] { return testimg::JPEG(Blocks(), 95, false, true); }, Grey(Blocks()), 3},
        decodeCase{"JPEGAdobeCMYK", [] { return testimg::JPEG(Blocks(), 95, false, false, true); }, Blocks(), 3},
        decodeCase{"GIFWithTransparentColour",
                   [] {
                     Image img = testimg::Make(9, 6);
                     // Clears all four channels of pixel (2, 3), giving the picture one
                     // transparent pixel; the expected picture below gets the same hole.
                     std::fill_n(img.At(2, 3), 4, 0);
                     return testimg::GIF({{img}});
                   },
                   [] {
                     // This lambda is called on the spot, because want holds a picture where
                     // encode holds a function.
                     Image img = testimg::Make(9, 6);
                     std::fill_n(img.At(2, 3), 4, 0);
                     return img;
                   }()},
        decodeCase{"GIFInterlaced", [] { return testimg::GIF({{testimg::Make(5, 19), 0, 0, true}}); },
                   testimg::Make(5, 19)},
        decodeCase{"TIFFRGB", [] { return testimg::TIFF({testimg::Make(7, 5)}, false); }, testimg::Make(7, 5)},
        // Straight alpha comes back from libtiff's premultiplied raster.
        decodeCase{"TIFFUnassociatedAlpha",
                   [] { return testimg::TIFF({testimg::Solid(4, 3, {200, 100, 50, 128})}, true); },
                   testimg::Solid(4, 3, {200, 100, 50, 128}), 1},
        decodeCase{"WebPLosslessWithAlpha", [] { return testimg::WebP(testimg::Make(7, 5, true), true); },
                   testimg::Make(7, 5, true)},
        decodeCase{"WebPLossy", [] { return testimg::WebP(Blocks(), false); }, Blocks(), 4}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeGIF, ReadsOnlyTheFirstFrame) {
  const Image red = testimg::Solid(4, 4, {255, 0, 0, 255});
  const Image blue = testimg::Solid(4, 4, {0, 0, 255, 255});
  const std::string two = testimg::GIF({{red}, {blue}});
  auto img = Decode(two);
  ASSERT_TRUE(img.has_value()) << img.error().Message();
  EXPECT_EQ(MaxDiff(*img, red), 0);
  // Whatever follows the first frame is never read: cutting the second frame in half changes nothing.
  const std::string one = testimg::GIF({{red}});
  // The one-frame file's length marks roughly where the second frame starts, and half the
  // difference is added to it. With lengths of 60 and 90 bytes the cut would fall at 75, inside
  // the second frame.
  auto cut = Decode(two.substr(0, one.size() + (two.size() - one.size()) / 2));
  ASSERT_TRUE(cut.has_value()) << cut.error().Message();
  EXPECT_EQ(MaxDiff(*cut, red), 0);
}

TEST(DecodeGIF, PlacesTheFirstFrameOnItsScreenAndLeavesTheRestTransparent) {
  // The 2 × 2 frame sits at (3, 1) on a 6 × 4 screen and so covers (3, 1) to (4, 2). The probes
  // take two opposite corners of the frame and two of the screen.
  auto img = Decode(testimg::GIF({{testimg::Solid(2, 2, {0, 255, 0, 255}), 3, 1}}, 6, 4));
  ASSERT_TRUE(img.has_value()) << img.error().Message();
  EXPECT_EQ(img->W, 6);
  EXPECT_EQ(img->H, 4);
  EXPECT_EQ(Px(*img, 0, 0), "0,0,0,0");
  EXPECT_EQ(Px(*img, 3, 1), "0,255,0,255");
  EXPECT_EQ(Px(*img, 4, 2), "0,255,0,255");
  EXPECT_EQ(Px(*img, 5, 3), "0,0,0,0");
}

TEST(DecodeTIFF, ReadsOnlyTheFirstDirectory) {
  const Image first = testimg::Make(3, 2);
  // The second directory is much larger than the first, so reading the wrong one already shows in
  // the size.
  const std::string two = testimg::TIFF({first, testimg::Make(40, 30)}, false);
  auto img = Decode(two);
  ASSERT_TRUE(img.has_value()) << img.error().Message();
  EXPECT_EQ(MaxDiff(*img, first), 0);
}

// Tiny files whose headers declare pictures beyond the pixel cap.
struct hugeCase {
  std::string name;
  std::string bytes;
  // The dimensions as the error message prints them, with the multiplication sign between blanks.
  std::string size;
};

class HugeDeclared : public ::testing::TestWithParam<hugeCase> {};

// Peak resident memory of the process in KiB, reset to the current level first when asked.
long PeakKiB(bool reset) {
  // On Linux, writing 5 to clear_refs resets the peak to the current resident size. The temporary
  // stream closes at the end of the statement, so the reset takes effect before status is read.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // VmHWM is the peak resident size; stol skips the blanks before the number and stops at the
    // unit after it.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  // Without such a line both readings are -1 and their difference is 0, so the memory check then
  // passes without measuring.
  return -1;
}

TEST_P(HugeDeclared, IsRefusedFromItsHeaderWithBoundedMemory) {
  i18n::SetUI("de");
  const hugeCase& c = GetParam();
  // Under 4 KiB the file cannot hold the pixels it declares, so the refusal has to come from the
  // header.
  ASSERT_LT(c.bytes.size(), 4096u);
  const long before = PeakKiB(true);
  // No cap is passed, so the default of 100 million pixels applies. Even the smallest case, 16384
  // × 16384, has about 268 million.
  auto img = Decode(c.bytes);
  const long after = PeakKiB(false);
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error().Message(), "Das Bild ist mit " + c.size + " Pixeln zu groß");
  // Decoding the declared size would take gigabytes; refusing it takes next to nothing.
  EXPECT_LT(after - before, 16 * 1024) << "KiB";
}

// GIF appears twice because its decoder checks the logical screen and the first frame separately,
// and each check needs a file that reaches it.
INSTANTIATE_TEST_SUITE_P(Table, HugeDeclared,
                         ::testing::Values(hugeCase{"PNG", testimg::HugePNG(60000, 60000), "60000 × 60000"},
                                           hugeCase{"JPEG", testimg::HugeJPEG(65000, 65000), "65000 × 65000"},
                                           hugeCase{"GIFScreen", testimg::HugeGIFScreen(65535, 65535),
                                                    "65535 × 65535"},
                                           hugeCase{"GIFFirstFrame", testimg::HugeGIFFrame(65535, 65535),
                                                    "65535 × 65535"},
                                           hugeCase{"TIFF", testimg::HugeTIFF(50000, 50000), "50000 × 50000"},
                                           hugeCase{"WebP", testimg::HugeWebP(16384, 16384), "16384 × 16384"}),
                         [](const auto& info) { return info.param.name; });

TEST(Decode, CapCountsPixelsNotSides) {
  const std::string wide = testimg::PNG(testimg::Make(400, 1), false, false);
  // The cap is inclusive: 400 × 1 pixels pass at 400 and fail at 399, although the height is only
  // 1.
  EXPECT_TRUE(Decode(wide, 400).has_value());
  EXPECT_FALSE(Decode(wide, 399).has_value());
}

TEST(Decode, RefusesBMPAndUnknownBytesAndDamagedData) {
  i18n::SetUI("de");
  struct row {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::string png = testimg::PNG(testimg::Make(30, 30), false, false);
  const std::string jpeg = testimg::JPEG(testimg::Make(30, 30), 80, false);
  // For damaged data the rows give only the start of the message, since the rest is detail from
  // the decoder. The cut lengths matter: 13 bytes of GIF are the signature and the screen
  // descriptor with no record after them, and the TIFF header points to a directory at offset 8,
  // just where the data ends.
  const row rows[] = {
      {"bmp", testimg::BMP(), "Das Bildformat BMP wird nicht unterstützt"},
      {"text", "Hallo", "Das Bildformat ist unbekannt"},
      {"empty", "", "Das Bildformat ist unbekannt"},
      {"png cut", png.substr(0, png.size() / 2), "Das PNG-Bild lässt sich nicht lesen: "},
      {"png bad crc", [&] {
         std::string s = png;
         // Byte 20 is the top byte of the height, so 30 becomes 16777246 and the picture would
         // also exceed the cap. The expected message is the one for damage, so the checksum has to
         // be noticed before the size is judged.
         s[20] ^= 1;  // inside IHDR
         return s;
       }(), "Das PNG-Bild lässt sich nicht lesen: "},
      {"jpeg header only", jpeg.substr(0, 20), "Das JPEG-Bild lässt sich nicht lesen: "},
      {"gif head only", testimg::GIF({{testimg::Make(3, 3)}}).substr(0, 13), "Das GIF-Bild lässt sich nicht lesen: "},
      {"tiff head only", std::string("II*\0\x08\0\0\0", 8), "Das TIFF-Bild lässt sich nicht lesen: "},
      {"webp head only", testimg::WebP(testimg::Make(3, 3), true).substr(0, 16), "Das WebP-Bild lässt sich nicht lesen: "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto img = Decode(r.bytes);
    ASSERT_FALSE(img.has_value());
    // Comparing only as many characters as the row gives makes the test independent of the detail
    // text.
    EXPECT_EQ(img.error().Message().substr(0, r.message.size()), r.message);
  }
}

TEST(Decode, AJPEGCutShortStillGivesItsFullSize) {
  // libjpeg fills what is missing; the picture keeps the size its header declares.
  const std::string jpeg = testimg::JPEG(testimg::Make(64, 64), 90, false);
  // Two thirds of the file leave the headers and part of the scan, unlike the 20-byte cut above,
  // which fails. Only the size is checked, as the filled-in pixels are not the original ones.
  auto img = Decode(jpeg.substr(0, jpeg.size() * 2 / 3));
  ASSERT_TRUE(img.has_value()) << img.error().Message();
  EXPECT_EQ(img->W, 64);
  EXPECT_EQ(img->H, 64);
}

TEST(PNGSize, ReadsTheHeaderOnly) {
  EXPECT_EQ(PNGSize(testimg::HugePNG(1387, 989)), (std::pair<uint32_t, uint32_t>{1387, 989}));
  EXPECT_FALSE(PNGSize(testimg::JPEG(testimg::Make(2, 2), 80, false)).has_value());
  // The signature alone is 8 bytes, short of the 24 that reach the end of the height.
  EXPECT_FALSE(PNGSize("\x89PNG\r\n\x1a\n").has_value());
}

TEST(EncodePNG, RoundTripsAndDropsAlphaOnlyWhenOpaque) {
  // Both kinds of picture have to come back unchanged; the colour type shows which layout was
  // written.
  for (bool alpha : {false, true}) {
    const Image img = testimg::Make(17, 9, alpha);
    auto png = EncodePNG(img);
    ASSERT_TRUE(png.has_value()) << png.error().Message();
    // Colour type at byte 25 of the header: 2 RGB, 6 RGBA.
    EXPECT_EQ((*png)[25], alpha ? 6 : 2);
    auto back = Decode(*png);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(MaxDiff(*back, img), 0);
  }
}

// The committed seed pictures of the fuzz target, one per format and variant; BLV_UPDATE_GOLDEN
// writes them anew.
TEST(Fixtures, SeedPicturesDecodeAsExpected) {
  const std::filesystem::path dir = std::filesystem::path(BLV_TESTDATA_DIR) / "images" / "fuzz-seeds";
  struct seed {
    std::string file;
    std::string bytes;
    // Whether Decode accepts the file. Pixels are not compared here, as the format table above
    // does that.
    bool decodes;
  };
  const seed seeds[] = {
      {"rgba.png", testimg::PNG(testimg::Make(5, 4, true), false, false), true},
      {"palette-interlaced.png", testimg::PNG(testimg::Make(9, 9, true), true, true), true},
      {"sixteen.png", testimg::PNG(testimg::Make(3, 3), false, false, true), true},
      {"baseline.jpg", testimg::JPEG(testimg::Make(16, 16), 75, false), true},
      {"progressive.jpg", testimg::JPEG(testimg::Make(16, 16), 75, true), true},
      {"cmyk.jpg", testimg::JPEG(testimg::Make(8, 8), 75, false, false, true), true},
      {"two-frames.gif", testimg::GIF({{testimg::Make(4, 4)}, {testimg::Make(3, 3), 1, 1, true}}), true},
      {"two-directories.tif", testimg::TIFF({testimg::Make(4, 3, true), testimg::Make(2, 2, true)}, true), true},
      {"lossless.webp", testimg::WebP(testimg::Make(6, 5, true), true), true},
      {"lossy.webp", testimg::WebP(testimg::Make(16, 16), false), true},
      {"huge.png", testimg::HugePNG(60000, 60000), false},
      {"huge-frame.gif", testimg::HugeGIFFrame(65535, 65535), false},
      {"huge.tif", testimg::HugeTIFF(50000, 50000), false},
      {"tiny.bmp", testimg::BMP(), false},
  };
  for (const seed& s : seeds) {
    SCOPED_TRACE(s.file);
    const auto path = dir / s.file;
    // When the file was just rewritten there is nothing to compare, so the loop moves on.
    if (testsupport::RewriteGolden(path, s.bytes)) continue;
    // Decoding uses the bytes on disk, not the ones just encoded, so a committed seed is tested
    // even if an encoder's output has changed since.
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    EXPECT_EQ(Decode(bytes).has_value(), s.decodes);
  }
}

}  // namespace
}  // namespace blv::imaging
