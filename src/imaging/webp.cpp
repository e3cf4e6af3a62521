// WebP through libwebp, decoded straight into the picture's own buffer.
#include <webp/decode.h>

#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging::internal {

Result<Image> decodeWebP(std::string_view data, uint64_t maxPixels) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes, data.size(), &f) != VP8_STATUS_OK) return Fail(damaged("WebP", "header"));
  // Width and height come from the header alone, so this check runs before any pixel memory is
  // taken.
  if (auto e = tooLarge(static_cast<uint64_t>(f.width), static_cast<uint64_t>(f.height), maxPixels)) {
    return Fail(*e);
  }
  if (f.has_animation) return Fail(damaged("WebP", "animation"));
  Image img = Blank(f.width, f.height);
  // The stride of width × 4 means rows without padding. libwebp gets the buffer size too and
  // returns null when the picture would not fit.
  if (WebPDecodeRGBAInto(bytes, data.size(), img.Pix.data(), img.Pix.size(), f.width * 4) == nullptr) {
    return Fail(damaged("WebP", "data"));
  }
  return img;
}

}  // namespace blv::imaging::internal
