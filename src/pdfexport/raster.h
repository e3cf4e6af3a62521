// The page rasteriser: one recorded page of a print job drawn into a bitmap, with the same faces,
// advances and geometry as the built-in PDF.
#pragma once

#include <cstdint>
#include <vector>

namespace blv::pdfexport {

// A page image: 8-bit RGBA with premultiplied alpha, origin top left, rows top first without
// padding (4 x Width bytes each).
struct Bitmap {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pix;
};

}  // namespace blv::pdfexport
