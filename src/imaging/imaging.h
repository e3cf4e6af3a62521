// Pictures from outside: PNG, JPEG, GIF, TIFF and WebP decoded by their libraries behind one front
// end that recognises the format from the bytes, scaling with Catmull-Rom or nearest-neighbour
// sampling, and PNG encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace blv::imaging {

// A picture whose width × height exceeds this is refused from its header, before any pixel is
// decoded (4 bytes a pixel: at most 400 MB of pixels).
inline constexpr uint64_t kMaxPixels = 100'000'000;

enum class Format { Unknown, PNG, JPEG, GIF, TIFF, WebP, BMP };

// The format from the first bytes; Unknown when no signature matches.
Format Sniff(std::string_view data);

// 8-bit RGBA with straight (not premultiplied) alpha, rows top to bottom without padding.
struct Image {
  int W = 0;
  int H = 0;
  std::vector<uint8_t> Pix;

  // The four channels of pixel (x, y).
  uint8_t* At(int x, int y) { return Pix.data() + (static_cast<std::size_t>(y) * W + x) * 4; }
  const uint8_t* At(int x, int y) const { return Pix.data() + (static_cast<std::size_t>(y) * W + x) * 4; }
};

// A fully transparent picture of w × h.
Image Blank(int w, int h);

// Decodes a picture, recognising its format from the bytes: PNG, JPEG, GIF (its first frame only),
// TIFF (its first directory only) and WebP. Fails for any other format (BMP among them), for a
// picture whose header or first frame declares more than maxPixels, and for damaged data. A GIF
// may give a picture of width or height 0.
Result<Image> Decode(std::string_view data, uint64_t maxPixels = kMaxPixels);

// Width and height from the header of a PNG; nothing when the bytes start no PNG.
std::optional<std::pair<uint32_t, uint32_t>> PNGSize(std::string_view data);

enum class Filter { Nearest, CatmullRom };

// The whole of src scaled into a new picture of w × h (both at least 1; src not empty).
// Catmull-Rom weighs in premultiplied alpha and widens its kernel when shrinking, so every source
// pixel contributes; Nearest samples the source pixel under each target pixel's centre.
Image Scale(const Image& src, int w, int h, Filter f);

// The picture as PNG with libpng's default settings; an opaque picture is written without alpha.
Result<std::string> EncodePNG(const Image& img);

}  // namespace blv::imaging
