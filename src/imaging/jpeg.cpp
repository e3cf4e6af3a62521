// JPEG through libjpeg-turbo. libjpeg reports errors by a long jump: the frame that sets the jump
// point holds no object with a destructor, and everything that outlives a jump belongs to the
// caller's frame.
#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <string>

#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging::internal {

namespace {

struct jpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr c) {
  auto* e = reinterpret_cast<jpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings about damaged data are not printed; the damaged part decodes as grey.
void OnMessage(j_common_ptr) {}

// What one decoding run leaves for its caller.
struct jpegRun {
  std::string_view data;
  uint64_t maxPixels = 0;
  Image* out = nullptr;
  jpegError err{};
  jpeg_decompress_struct cinfo{};
  bool tooLarge = false;
};

// CMYK as stored (Adobe files store it inverted) to RGB, in place, alpha opaque.
void CMYKToRGBA(Image& img, bool inverted) {
  for (std::size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
    unsigned c = img.Pix[i], m = img.Pix[i + 1], y = img.Pix[i + 2], k = img.Pix[i + 3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    img.Pix[i] = static_cast<uint8_t>((c * k + 127) / 255);
    img.Pix[i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    img.Pix[i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    img.Pix[i + 3] = 255;
  }
}

// True when the picture is decoded into *r.out; false after a libjpeg error (message in r.err) or
// when the picture is too large (r.tooLarge).
bool Run(jpegRun& r) {
  r.cinfo.err = jpeg_std_error(&r.err.mgr);
  r.err.mgr.error_exit = OnError;
  r.err.mgr.output_message = OnMessage;
  if (setjmp(r.err.jump)) return false;
  jpeg_create_decompress(&r.cinfo);
  jpeg_mem_src(&r.cinfo, reinterpret_cast<const unsigned char*>(r.data.data()),
               static_cast<unsigned long>(r.data.size()));
  jpeg_read_header(&r.cinfo, TRUE);
  if (r.cinfo.image_width * static_cast<uint64_t>(r.cinfo.image_height) > r.maxPixels) {
    r.tooLarge = true;
    return false;
  }
  const bool cmyk = r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK;
  r.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&r.cinfo);
  Image& img = *r.out;
  img.W = static_cast<int>(r.cinfo.output_width);
  img.H = static_cast<int>(r.cinfo.output_height);
  img.Pix.resize(static_cast<std::size_t>(img.W) * static_cast<std::size_t>(img.H) * 4);
  while (r.cinfo.output_scanline < r.cinfo.output_height) {
    JSAMPROW row = img.At(0, static_cast<int>(r.cinfo.output_scanline));
    jpeg_read_scanlines(&r.cinfo, &row, 1);
  }
  if (cmyk) CMYKToRGBA(img, r.cinfo.saw_Adobe_marker);
  return true;
}

}  // namespace

Result<Image> decodeJPEG(std::string_view data, uint64_t maxPixels) {
  Image out;
  jpegRun r;
  r.data = data;
  r.maxPixels = maxPixels;
  r.out = &out;
  const bool ok = Run(r);
  const uint64_t w = r.cinfo.image_width, h = r.cinfo.image_height;
  // Safe also when the creation failed: the zeroed record has no memory manager yet.
  jpeg_destroy_decompress(&r.cinfo);
  if (r.tooLarge) return Fail(*tooLarge(w, h, maxPixels));
  if (!ok) return Fail(damaged("JPEG", r.err.message));
  return out;
}

}  // namespace blv::imaging::internal
