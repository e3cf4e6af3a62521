// Pictures for the tests and benchmarks, written by each format's own library, and hand-made
// headers that declare far more pixels than their files hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/imaging.h"

namespace blv::imaging::testimg {

// A w × h picture whose pixel (x, y) is Pattern(x, y).
Image Make(int w, int h, bool alpha = false);
// The colour of the test pattern: distinct per pixel; with alpha a varying opacity.
std::array<uint8_t, 4> Pattern(int x, int y, bool alpha);
// One colour all over.
Image Solid(int w, int h, std::array<uint8_t, 4> c);

// PNG through libpng's full interface: 8-bit palette (up to 256 colours of img) or RGBA, optionally
// Adam7-interlaced; with sixteen set, 16-bit RGBA.
std::string PNG(const Image& img, bool palette, bool interlace, bool sixteen = false);
// JPEG of the RGB channels; grey takes the red channel; cmyk writes Adobe-inverted CMYK.
std::string JPEG(const Image& img, int quality, bool progressive, bool grey = false, bool cmyk = false);
// GIF of frames (each with at most 256 colours, fully opaque pixels, or alpha 0 for the transparent
// index 255) on a screen of the first frame's size unless screenW/H are given; frames are placed
// at (left, top).
struct gifFrame {
  Image img;
  int left = 0;
  int top = 0;
  bool interlace = false;
};
std::string GIF(const std::vector<gifFrame>& frames, int screenW = 0, int screenH = 0);
// TIFF with one directory per picture, RGB or RGBA with unassociated alpha, LZW-compressed.
std::string TIFF(const std::vector<Image>& pages, bool alpha);
// WebP, lossless or lossy (quality 90).
std::string WebP(const Image& img, bool lossless);

// Headers of tiny files that declare w × h pixels.
std::string HugePNG(uint32_t w, uint32_t h);
std::string HugeJPEG(uint16_t w, uint16_t h);
std::string HugeGIFScreen(uint16_t w, uint16_t h);
// A small screen whose first frame declares w × h.
std::string HugeGIFFrame(uint16_t w, uint16_t h);
std::string HugeTIFF(uint32_t w, uint32_t h);
std::string HugeWebP(uint32_t w, uint32_t h);
// A Windows bitmap of 2 × 2 pixels.
std::string BMP();

}  // namespace blv::imaging::testimg
