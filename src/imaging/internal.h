// The decoders behind Decode, one per format; each checks the declared size against the limit
// before it decodes a pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "imaging/imaging.h"

namespace blv::imaging::internal {

Result<Image> decodePNG(std::string_view data, uint64_t maxPixels);
Result<Image> decodeJPEG(std::string_view data, uint64_t maxPixels);
Result<Image> decodeGIF(std::string_view data, uint64_t maxPixels);
Result<Image> decodeTIFF(std::string_view data, uint64_t maxPixels);
Result<Image> decodeWebP(std::string_view data, uint64_t maxPixels);

// The error for a picture that declares w × h pixels above maxPixels, or nothing when it fits.
std::optional<Error> tooLarge(uint64_t w, uint64_t h, uint64_t maxPixels);
// The error for damaged data of a format, with the library's own words.
Error damaged(std::string_view format, std::string_view detail);

}  // namespace blv::imaging::internal
