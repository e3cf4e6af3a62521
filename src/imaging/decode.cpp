/*
 * Recognises a picture's format from its leading bytes and hands the data to the matching decoder.
 * Sniff alone picks the branch in Decode, so a new format needs both a signature there and a case
 * in the switch. The GIF decoder takes its size refusal, its error wording and its zeroed pixel
 * buffer from the helpers here, while PNGSize reads dimensions without decoding anything.
 */
#include <cstring>

#include "i18n/i18n.h"
#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging {

namespace internal {

std::optional<Error> tooLarge(uint64_t w, uint64_t h, uint64_t maxPixels) {
  // Each side fits 32 bits in every format, so the product cannot overflow.
  if (w * h <= maxPixels) return std::nullopt;
  return i18n::Errorf("Das Bild ist mit %d × %d Pixeln zu groß", {w, h});
}

Error damaged(std::string_view format, std::string_view detail) {
  return i18n::Errorf("Das %s-Bild lässt sich nicht lesen: %s", {format, detail});
}

}  // namespace internal

Format Sniff(std::string_view d) {
  const auto starts = [&](std::string_view sig) { return d.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return Format::PNG;
  if (starts("\xFF\xD8\xFF")) return Format::JPEG;
  if (starts("GIF87a") || starts("GIF89a")) return Format::GIF;
  // Classic and BigTIFF, both byte orders.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4))) {
    return Format::TIFF;
  }
  // Bytes 4 to 7 hold the RIFF length, so the WEBP tag sits at 8. The size check comes first
  // because substr throws when its start lies past the end.
  if (d.size() >= 12 && starts("RIFF") && d.substr(8, 4) == "WEBP") return Format::WebP;
  if (starts("BM")) return Format::BMP;
  return Format::Unknown;
}

Image Blank(int w, int h) {
  Image img;
  img.W = w;
  img.H = h;
  // Widening before multiplying keeps the byte count out of int arithmetic; the zeros make the
  // pixels transparent black.
  img.Pix.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  return img;
}

Result<Image> Decode(std::string_view data, uint64_t maxPixels) {
  switch (Sniff(data)) {
    case Format::PNG:
      return internal::decodePNG(data, maxPixels);
    case Format::JPEG:
      return internal::decodeJPEG(data, maxPixels);
    case Format::GIF:
      return internal::decodeGIF(data, maxPixels);
    case Format::TIFF:
      return internal::decodeTIFF(data, maxPixels);
    case Format::WebP:
      return internal::decodeWebP(data, maxPixels);
    case Format::BMP:
      return Fail(i18n::Errorf("Das Bildformat %s wird nicht unterstützt", {"BMP"}));
    case Format::Unknown:
      break;
  }
  return Fail(i18n::MakeError("Das Bildformat ist unbekannt"));
}

std::optional<std::pair<uint32_t, uint32_t>> PNGSize(std::string_view d) {
  // The 24 bytes are 8 of signature, 4 of chunk length, 4 of chunk type and 4 each for width and
  // height.
  if (Sniff(d) != Format::PNG || d.size() < 24 || d.substr(12, 4) != "IHDR") return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    uint32_t v = 0;
    // Where char is signed, a byte from 0x80 up would sign-extend without the cast and spoil the
    // higher bits.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

}  // namespace blv::imaging
