// The page rasteriser: one recorded page of a print job drawn into a bitmap, with the same faces,
// advances and geometry as the built-in PDF.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "render/job.h"

namespace blv::pdfexport {

// A page image: 8-bit RGBA with premultiplied alpha, origin top left, rows top first without
// padding (4 x Width bytes each).
struct Bitmap {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pix;
};

// Draws page (from 0) of job onto a white A4 bitmap of round(210 x dpi / 25.4) by
// round(297 x dpi / 25.4) pixels, every operation in recorded order. Fails with "Seite %d gibt es
// nicht" (the page counted from 1; not translated) for a page outside the job, with the fonts'
// error when they cannot be read, and for a resolution that gives no bitmap or one of more than
// 32767 pixels a side. Images that cannot be decoded, unknown kinds and unreadable colours are no
// error: nothing, respectively black, is drawn. The job is only read.
Result<Bitmap> Render(const render::Job& job, int page, double dpi);

namespace internal {

// What one Render call made: font faces and decoded pictures (failed decodings included).
struct rasterCounts {
  int faces = 0;
  int pictures = 0;
};

// Render, counting into counts.
Result<Bitmap> render(const render::Job& job, int page, double dpi, rasterCounts* counts);

}  // namespace internal

}  // namespace blv::pdfexport
