// TIFF through libtiff, reading the first directory only.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging::internal {

namespace {

// Largest single working buffer libtiff may take (strips, tiles, tables).
constexpr tmsize_t kMaxAlloc = 512 << 20;

// One source serves as both libtiff's client handle and the user data of its error handler. It
// holds a view, so the caller's bytes must stay alive until the TIFF is closed.
struct source {
  std::string_view data;
  toff_t pos = 0;
  // libtiff's first error message.
  std::string message;
};

// Returns fewer bytes than asked near the end and 0 from there on: with 10 bytes of data and pos
// 8, a request for 4 copies 2.
tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
  auto* s = static_cast<source*>(h);
  if (size <= 0 || s->pos >= s->data.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

// SEEK_SET leaves base at 0. A position past the end is accepted, and Read then answers 0.
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<source*>(h);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = s->pos;
  if (whence == SEEK_END) base = s->data.size();
  // Offsets are unsigned: a position before the start wraps and fails here.
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  s->pos = base + off;
  return s->pos;
}

// Nothing to release, since the bytes belong to the caller of decodeTIFF.
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<source*>(h)->data.size(); }
// Answering 0 declares that no mapping exists, so libtiff goes through Read.
int Map(thandle_t, void**, toff_t*) { return 0; }
void Unmap(thandle_t, void*, toff_t) {}

// Keeps the first message, since later ones often just follow from it. Returning 1 marks the error
// as handled, so libtiff's global handler stays silent.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<source*>(user);
  if (s->message.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    s->message = module != nullptr && *module != '\0' ? std::string(module) + ": " + buf : buf;
  }
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct optionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

Error Damaged(const source& s) { return damaged("TIFF", s.message.empty() ? "?" : s.message); }

}  // namespace

Result<Image> decodeTIFF(std::string_view data, uint64_t maxPixels) {
  // Declared before tif, so it is destroyed after it: TIFFClose may still call back into src.
  source src;
  src.data = data;
  std::unique_ptr<TIFFOpenOptions, optionsFree> opts(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), kMaxAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &src);
  // "m": no memory mapping; the first directory is read on opening.
  std::unique_ptr<TIFF, tiffClose> tif(
      TIFFClientOpenExt("image.tif", "rm", &src, Read, Write, Seek, Close, Size, Map, Unmap, opts.get()));
  if (!tif) return Fail(Damaged(src));
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) {
    return Fail(Damaged(src));
  }
  // The declared size is checked before Blank allocates the pixels.
  if (auto e = tooLarge(w, h, maxPixels)) return Fail(*e);
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why)) return Fail(damaged("TIFF", why));
  Image img = Blank(static_cast<int>(w), static_cast<int>(h));
  // libtiff fills 32-bit words (red in the lowest byte) with premultiplied alpha.
  auto* raster = reinterpret_cast<uint32_t*>(img.Pix.data());
  // Without the explicit orientation libtiff would put the bottom row first. The final 0 lets it
  // carry on past read errors instead of stopping at the first.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 0)) return Fail(Damaged(src));
  // Works in place: the whole word is copied out before its four bytes are overwritten in R, G, B,
  // A order.
  for (std::size_t i = 0; i < img.Pix.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, img.Pix.data() + i, 4);
    const unsigned a = TIFFGetA(v);
    // Divides the alpha back out with rounding: c 64 at a 128 gives (16320 + 64) / 128 = 128.
    // Alpha 0 is handled apart to avoid dividing by zero, and min caps a colour larger than its
    // alpha.
    const auto straight = [a](unsigned c) {
      return static_cast<uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
    };
    img.Pix[i] = straight(TIFFGetR(v));
    img.Pix[i + 1] = straight(TIFFGetG(v));
    img.Pix[i + 2] = straight(TIFFGetB(v));
    img.Pix[i + 3] = static_cast<uint8_t>(a);
  }
  return img;
}

}  // namespace blv::imaging::internal
