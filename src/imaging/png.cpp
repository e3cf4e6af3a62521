// PNG through libpng: reading with its full interface, writing with its simplified one.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging {

namespace {

bool Opaque(const Image& img) {
  for (std::size_t i = 3; i < img.Pix.size(); i += 4) {
    if (img.Pix[i] != 255) return false;
  }
  return true;
}

}  // namespace

namespace internal {

namespace {

// What one decoding run leaves for its caller; libpng's long jumps end in the frame of Run, which
// holds no object with a destructor.
struct pngRun {
  std::string_view data;
  std::size_t pos = 0;
  uint64_t maxPixels = 0;
  Image* out = nullptr;
  // Row starts into out, made by the caller once the size is known.
  std::vector<png_bytep>* rows = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 w = 0, h = 0;
  bool tooLarge = false;
  char message[256] = "";
};

void OnRead(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<pngRun*>(png_get_io_ptr(png));
  if (r->data.size() - r->pos < n) png_error(png, "truncated");
  std::memcpy(out, r->data.data() + r->pos, n);
  r->pos += n;
}

[[noreturn]] void OnError(png_structp png, png_const_charp msg) {
  auto* r = static_cast<pngRun*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", msg);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Reads the header, then, when the size fits, sizes *out and the row table and reads the pixels.
bool Run(pngRun& r, void (*prepare)(pngRun&)) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, OnRead);
  png_read_info(r.png, r.info);
  r.w = png_get_image_width(r.png, r.info);
  r.h = png_get_image_height(r.png, r.info);
  if (static_cast<uint64_t>(r.w) * r.h > r.maxPixels) {
    r.tooLarge = true;
    return false;
  }
  // Every colour type and depth to 8-bit RGBA: palettes and tRNS expanded, 16 bits cut to their high
  // byte, grey spread to RGB, opaque alpha added, interlaced passes merged.
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  png_set_gray_to_rgb(r.png);
  png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  prepare(r);
  png_read_image(r.png, r.rows->data());
  return true;
}

}  // namespace

Result<Image> decodePNG(std::string_view data, uint64_t maxPixels) {
  Image out;
  std::vector<png_bytep> rows;
  pngRun r;
  r.data = data;
  r.maxPixels = maxPixels;
  r.out = &out;
  r.rows = &rows;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, OnError, OnWarning);
  if (r.png == nullptr) return Fail(damaged("PNG", "out of memory"));
  r.info = png_create_info_struct(r.png);
  const bool ok = r.info != nullptr && Run(r, [](pngRun& run) {
    Image& img = *run.out;
    img.W = static_cast<int>(run.w);
    img.H = static_cast<int>(run.h);
    img.Pix.resize(static_cast<std::size_t>(run.w) * run.h * 4);
    run.rows->resize(run.h);
    for (png_uint_32 y = 0; y < run.h; ++y) (*run.rows)[y] = img.At(0, static_cast<int>(y));
  });
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  if (r.tooLarge) return Fail(*tooLarge(r.w, r.h, maxPixels));
  if (!ok) return Fail(damaged("PNG", r.message));
  return out;
}

}  // namespace internal

Result<std::string> EncodePNG(const Image& src) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(src.W);
  img.height = static_cast<png_uint_32>(src.H);
  img.format = PNG_FORMAT_RGBA;
  const void* pixels = src.Pix.data();
  std::vector<uint8_t> rgb;
  if (Opaque(src)) {
    img.format = PNG_FORMAT_RGB;
    rgb.resize(src.Pix.size() / 4 * 3);
    for (std::size_t i = 0, j = 0; i < src.Pix.size(); i += 4, j += 3) {
      std::copy_n(src.Pix.begin() + static_cast<std::ptrdiff_t>(i), 3, rgb.begin() + static_cast<std::ptrdiff_t>(j));
    }
    pixels = rgb.data();
  }
  // Written into a buffer of the largest size, which is not zero-filled first.
  std::string out;
  bool ok = false;
  out.resize_and_overwrite(PNG_IMAGE_PNG_SIZE_MAX(img), [&](char* buf, std::size_t size) {
    png_alloc_size_t n = size;
    ok = png_image_write_to_memory(&img, buf, &n, 0, pixels, 0, nullptr) != 0;
    return ok ? static_cast<std::size_t>(n) : 0;
  });
  if (!ok) {
    const std::string why = img.message;
    png_image_free(&img);
    return Fail(i18n::Errorf("PNG kann nicht geschrieben werden: %s", {why}));
  }
  return out;
}

}  // namespace blv::imaging
