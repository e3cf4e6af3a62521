/*
 * Checks Scale on small pictures whose right result follows from simple arithmetic, so no stored
 * reference images are needed. Each test builds a source, scales it and looks at the size or reads
 * pixels back through At. The nearest-neighbour cases demand exact source pixels, while the cubic
 * cases check properties such as flat colour, averaging and smooth edges.
 */
#include <gtest/gtest.h>

#include "imaging/imaging.h"
#include "imaging/test_images.h"

namespace blv::imaging {
namespace {

// Channels widen to int, so that a failed check prints numbers where uint8_t would print
// characters.
std::array<int, 4> At(const Image& img, int x, int y) {
  const uint8_t* p = img.At(x, y);
  return {p[0], p[1], p[2], p[3]};
}

TEST(ScaleNearest, RepeatsPixelsWhenEnlargingAndPicksTheCentreWhenShrinking) {
  const Image src = testimg::Make(2, 2);
  const Image big = Scale(src, 6, 4, Filter::Nearest);
  ASSERT_EQ(big.W, 6);
  ASSERT_EQ(big.H, 4);
  for (int y = 0; y < 4; ++y) {
    // Factors 3 and 2: target column 2 gives 2.5 * 2 / 6 = 0.83 and so source column 0, column 3
    // gives 1.17 and so column 1.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(At(big, x, y), At(src, x / 3, y / 2)) << x << "," << y;
  }
  const Image src4 = testimg::Make(4, 4);
  const Image small = Scale(src4, 2, 2, Filter::Nearest);
  // Target centre 0.5 of 2 lies over source pixel 1 of 4, centre 1.5 over pixel 3.
  EXPECT_EQ(At(small, 0, 0), At(src4, 1, 1));
  EXPECT_EQ(At(small, 1, 1), At(src4, 3, 3));
}

TEST(ScaleCatmullRom, KeepsAFlatColourAtEverySize) {
  const Image flat = testimg::Solid(37, 23, {12, 200, 99, 255});
  // Shrinking, unchanged and enlarging sizes, a single pixel, and 300 × 2, which enlarges one axis
  // while it shrinks the other.
  for (auto [w, h] : {std::pair{5, 3}, {37, 23}, {100, 61}, {1, 1}, {300, 2}}) {
    const Image out = Scale(flat, w, h, Filter::CatmullRom);
    ASSERT_EQ(out.W, w);
    ASSERT_EQ(out.H, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) EXPECT_EQ(At(out, x, y), (std::array<int, 4>{12, 200, 99, 255}));
    }
  }
}

TEST(ScaleCatmullRom, AveragesFineDetailWhenShrinking) {
  // A one-pixel checkerboard shrunk ten times becomes an even grey instead of aliasing into stripes.
  Image board = Blank(100, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      uint8_t* p = board.At(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  const Image out = Scale(board, 10, 10, Filter::CatmullRom);
  for (int y = 0; y < 10; ++y) {
    // Half the pixels are 255, so the mean is 127.5; the kernel is not a plain average, hence the
    // tolerance.
    for (int x = 0; x < 10; ++x) EXPECT_NEAR(At(out, x, y)[0], 128, 4) << x << "," << y;
  }
}

TEST(ScaleCatmullRom, TransparentPixelsLendNoColour) {
  // Left half invisible red, right half opaque blue: no red may show anywhere.
  Image src = Blank(8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = src.At(x, y);
      if (x < 4) {
        p[0] = 255;
      } else {
        p[2] = 255;
        p[3] = 255;
      }
    }
  }
  for (auto [w, h] : {std::pair{3, 2}, {16, 8}, {5, 5}}) {
    const Image out = Scale(src, w, h, Filter::CatmullRom);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto p = At(out, x, y);
        if (p[3] > 0) {
          EXPECT_EQ(p[0], 0) << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
    // At width 3 the blue half reaches the first pixel only through negative weights, so its alpha
    // falls below 0 and is clamped.
    EXPECT_EQ(At(out, 0, 0)[3], 0);
    EXPECT_EQ(At(out, w - 1, h - 1), (std::array<int, 4>{0, 0, 255, 255}));
  }
}

TEST(ScaleCatmullRom, EnlargesSmoothlyAndClampsItsOvershoot) {
  Image step = Blank(4, 1);
  for (int x = 0; x < 4; ++x) std::fill_n(step.At(x, 0), 4, x < 2 ? 0 : 255);
  for (int x = 0; x < 4; ++x) step.At(x, 0)[3] = 255;
  const Image out = Scale(step, 16, 1, Filter::CatmullRom);
  int inBetween = 0;
  for (int x = 0; x < 16; ++x) {
    const int v = At(out, x, 0)[0];
    if (v > 10 && v < 245) ++inBetween;
  }
  // With centres at 1.875 and 2.125, target pixels 7 and 8 straddle the edge and get about 88 and
  // 167.
  EXPECT_GE(inBetween, 2);
  EXPECT_EQ(At(out, 0, 0)[0], 0);
  EXPECT_EQ(At(out, 15, 0)[0], 255);
}

TEST(Scale, SizesBelowOneBecomeOne) {
  // Scale raises both sizes to 1 first, since Weights divides by the target size.
  const Image out = Scale(testimg::Make(10, 10), 0, -3, Filter::CatmullRom);
  EXPECT_EQ(out.W, 1);
  EXPECT_EQ(out.H, 1);
}

}  // namespace
}  // namespace blv::imaging
