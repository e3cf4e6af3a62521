/*
 * Makes pictures with predictable pixels and turns them into encoded files held in strings, as
 * input for decoder tests. Ordinary files come from each format's own library, with switches for
 * variants such as palettes, interlacing or CMYK. The Huge functions instead declare a size of the
 * caller's choice over very little data, either by patching the size bytes of a small encoded file
 * or by writing the headers by hand. The patching ones rely on the exact byte layout that JPEG and
 * GIF produce here, so a change to those two can move the offsets.
 */
#include "imaging/test_images.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace blv::imaging::testimg {

namespace {

// Highest byte first, as PNG stores its integers: 0x01020304 becomes 01 02 03 04.
void Append32BE(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Lowest byte first, for the TIFF, RIFF and BMP headers below.
void Append32LE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Append16LE(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// A PNG chunk with its length and CRC.
void Chunk(std::string& out, std::string_view type, std::string_view body) {
  // The length counts the body alone, while the CRC also covers the four type letters; hence the
  // joined string.
  Append32BE(out, static_cast<uint32_t>(body.size()));
  std::string tb = std::string(type) + std::string(body);
  out += tb;
  Append32BE(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), static_cast<uInt>(tb.size()))));
}

void PNGWrite(png_structp p, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing is buffered here, but a null flush function would make libpng use its default, which
// takes the io pointer for a FILE*.
void PNGFlush(png_structp) {}

// Writes prepared rows; the frame with the jump point holds no object with a destructor.
bool PNGRun(std::string* out, int w, int h, int depth, int type, png_colorp palette, int nPalette, png_bytep trns,
            int nTrns, bool interlace, png_bytepp rows) {
  // Without error functions of our own, libpng prints the message and jumps to the point set
  // below.
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // Both pointers are set before the jump point and stay unchanged up to a jump, so their values
  // are still valid here.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return false;
  }
  png_set_write_fn(p, out, PNGWrite, PNGFlush);
  // The header comes first because libpng checks the palette and transparency against its colour
  // type; both must be set before png_write_info writes them out.
  png_set_IHDR(p, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (palette != nullptr) png_set_PLTE(p, info, palette, nPalette);
  if (nTrns > 0) png_set_tRNS(p, info, trns, nTrns, nullptr);
  png_write_info(p, info);
  // Takes the whole row table at once, so libpng can go over it seven times for Adam7 without a
  // pass loop here.
  png_write_image(p, rows);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return true;
}

// A file that cannot be opened gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// UserData is the string given to EGifOpen; giflib takes a return value other than n as a failed
// write.
int GIFWrite(GifFileType* g, const GifByteType* data, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}

}  // namespace

// Sums wrap at 256. Swapped axes show up: (1, 2) gives red 37 + 22 = 59, (2, 1) gives 74 + 11 =
// 85. With alpha, (0, 0) is fully transparent.
std::array<uint8_t, 4> Pattern(int x, int y, bool alpha) {
  return {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(y * 53 + 7), static_cast<uint8_t>((x ^ y) * 29),
          alpha ? static_cast<uint8_t>((x + y) * 41 % 256) : uint8_t{255}};
}

Image Make(int w, int h, bool alpha) {
  Image img = Blank(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto c = Pattern(x, y, alpha);
      std::copy(c.begin(), c.end(), img.At(x, y));
    }
  }
  return img;
}

Image Solid(int w, int h, std::array<uint8_t, 4> c) {
  Image img = Blank(w, h);
  for (std::size_t i = 0; i < img.Pix.size(); i += 4) std::copy(c.begin(), c.end(), img.Pix.begin() + static_cast<std::ptrdiff_t>(i));
  return img;
}

// Palette wins when sixteen is set too. Throws when a palette picture has more than 256 colours or
// libpng reports an error.
std::string PNG(const Image& img, bool palette, bool interlace, bool sixteen) {
  std::vector<uint8_t> buf;
  std::vector<png_color> pal;
  std::vector<png_byte> trns;
  int depth = 8, type = PNG_COLOR_TYPE_RGBA;
  std::size_t stride = static_cast<std::size_t>(img.W) * 4;
  if (palette) {
    type = PNG_COLOR_TYPE_PALETTE;
    stride = static_cast<std::size_t>(img.W);
    // Alpha is part of the key, so one colour with two alpha values takes two palette entries.
    std::map<std::array<uint8_t, 4>, uint8_t> index;
    buf.resize(stride * static_cast<std::size_t>(img.H));
    for (int y = 0; y < img.H; ++y) {
      for (int x = 0; x < img.W; ++x) {
        const uint8_t* p = img.At(x, y);
        const std::array<uint8_t, 4> c{p[0], p[1], p[2], p[3]};
        // The size is read before the insertion, so a new colour gets the next free index. A 257th
        // would wrap to 0, but the check below throws before it is stored.
        auto [it, added] = index.try_emplace(c, static_cast<uint8_t>(index.size()));
        if (added) {
          if (index.size() > 256) throw std::runtime_error("more than 256 colours");
          // pal and trns grow together with index, which keeps each entry at the position its
          // pixels refer to.
          pal.push_back({c[0], c[1], c[2]});
          trns.push_back(c[3]);
        }
        buf[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = it->second;
      }
    }
    // An opaque palette goes without a tRNS chunk, so decoders also meet the case where they must
    // add alpha themselves.
    if (std::all_of(trns.begin(), trns.end(), [](png_byte a) { return a == 255; })) trns.clear();
  } else if (sixteen) {
    depth = 16;
    stride = static_cast<std::size_t>(img.W) * 8;
    // Each byte is doubled, 0x12 to 0x1212, so a decoder that keeps only the high byte gets the
    // original value back, and byte order does not matter.
    for (uint8_t v : img.Pix) {
      buf.push_back(v);
      buf.push_back(v);
    }
  } else {
    buf = img.Pix;
  }
  // The rows point into buf, which must not grow from here on.
  std::vector<png_bytep> rows;
  for (int y = 0; y < img.H; ++y) rows.push_back(buf.data() + static_cast<std::size_t>(y) * stride);
  std::string out;
  // The strings and vectors live in this frame because a jump inside PNGRun would skip their
  // destructors.
  if (!PNGRun(&out, img.W, img.H, depth, type, pal.empty() ? nullptr : pal.data(), static_cast<int>(pal.size()),
              trns.empty() ? nullptr : trns.data(), static_cast<int>(trns.size()), interlace, rows.data())) {
    throw std::runtime_error("PNG not written");
  }
  return out;
}

std::string JPEG(const Image& img, int quality, bool progressive, bool grey, bool cmyk) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // Starting from null and 0, libjpeg allocates the buffer and enlarges it as needed; mem and size
  // are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(img.W);
  c.image_height = static_cast<JDIMENSION>(img.H);
  // RGBX and CMYK both take four bytes per pixel; for RGBX the fourth is ignored, so alpha is
  // lost.
  c.input_components = grey ? 1 : 4;
  c.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_RGBX;
  // Reads in_color_space, so it must follow that line, and it resets what the quality and
  // progression calls set. For CMYK it also turns on the Adobe marker, from which decodeJPEG
  // concludes that the values are inverted.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // Sized for four channels; a grey row uses only the first quarter.
  std::vector<uint8_t> row(static_cast<std::size_t>(img.W) * 4);
  while (c.next_scanline < c.image_height) {
    const uint8_t* p = img.At(0, static_cast<int>(c.next_scanline));
    for (int x = 0; x < img.W; ++x) {
      const uint8_t* q = p + x * 4;
      if (grey) {
        // Grey takes the red channel alone, not a weighted brightness.
        row[static_cast<std::size_t>(x)] = q[0];
      } else if (cmyk) {
        // Adobe-inverted CMYK: C, M and Y stored as red, green and blue, K as 255 (no black).
        row[static_cast<std::size_t>(x) * 4] = q[0];
        row[static_cast<std::size_t>(x) * 4 + 1] = q[1];
        row[static_cast<std::size_t>(x) * 4 + 2] = q[2];
        row[static_cast<std::size_t>(x) * 4 + 3] = 255;
      } else {
        std::copy_n(q, 4, row.begin() + x * 4);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Destroying the compressor leaves the output buffer to the caller, so it is copied and then
  // freed here.
  std::string out(reinterpret_cast<const char*>(mem), size);
  free(mem);
  return out;
}

// Each frame gets its own colour table. A screen size of 0 takes that of the first frame, which
// must then exist.
std::string GIF(const std::vector<gifFrame>& frames, int screenW, int screenH) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, GIFWrite, &err);
  // Transparency needs the 89a version of the format.
  EGifSetGifVersion(g, true);
  if (screenW == 0) screenW = frames.front().img.W;
  if (screenH == 0) screenH = frames.front().img.H;
  // No global colour table is written; HugeGIFFrame counts on that for its offsets.
  EGifPutScreenDesc(g, screenW, screenH, 8, 0, nullptr);
  for (const gifFrame& f : frames) {
    std::map<std::array<uint8_t, 3>, int> index;
    std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
    std::vector<std::vector<GifPixelType>> rows(static_cast<std::size_t>(f.img.H));
    bool transparent = false;
    for (int y = 0; y < f.img.H; ++y) {
      for (int x = 0; x < f.img.W; ++x) {
        const uint8_t* p = f.img.At(x, y);
        // Only alpha 0 becomes transparent; any other alpha is dropped and the pixel stored as
        // opaque.
        if (p[3] == 0) {
          transparent = true;
          rows[static_cast<std::size_t>(y)].push_back(255);
          continue;
        }
        auto [it, added] = index.try_emplace(std::array<uint8_t, 3>{p[0], p[1], p[2]}, static_cast<int>(index.size()));
        // Colours use indices 0 to 254, as 255 is kept for transparent pixels even in a frame that
        // has none.
        if (index.size() > 255) throw std::runtime_error("more than 255 colours");
        if (added) colours[static_cast<std::size_t>(it->second)] = {p[0], p[1], p[2]};
        rows[static_cast<std::size_t>(y)].push_back(static_cast<GifPixelType>(it->second));
      }
    }
    if (transparent) {
      // The first byte switches transparency on and the last names index 255. The block applies to
      // the next image, so it goes out before the descriptor.
      const GifByteType gce[4] = {0x01, 0, 0, 255};
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    // The table always has 256 entries because giflib accepts only powers of two; unused ones stay
    // black.
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifPutImageDesc(g, f.left, f.top, f.img.W, f.img.H, f.interlace, map);
    GifFreeMapObject(map);
    std::vector<int> order;
    if (f.interlace) {
      // The interlace flag only marks the file, so the rows must be put in order here. Ten rows go
      // out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
        for (int y = start; y < f.img.H; y += step) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.img.H; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(g, rows[static_cast<std::size_t>(y)].data(), f.img.W);
  }
  // Writes the trailer and releases g, so out is complete only after this call.
  EGifCloseFile(g, &err);
  return out;
}

std::string TIFF(const std::vector<Image>& pages, bool alpha) {
  // The process id keeps test programs running side by side apart; within one process the name
  // repeats, so calls must not overlap.
  const auto path = std::filesystem::temp_directory_path() / ("blv-imaging-" + std::to_string(::getpid()) + ".tif");
  ::TIFF* t = TIFFOpen(path.c_str(), "w");
  for (const Image& img : pages) {
    const uint16_t spp = alpha ? 4 : 3;
    // TIFFSetField takes variable arguments and converts nothing, hence the exact 32-bit types
    // here and in 2u below.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(img.W));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(img.H));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Two rows per strip, so a picture of five rows takes three strips and a reader has to cross
    // strip borders.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
    if (alpha) {
      // Declares alpha as not multiplied into the colours, which is how Image holds it.
      const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint8_t> row(static_cast<std::size_t>(img.W) * spp);
    for (int y = 0; y < img.H; ++y) {
      for (int x = 0; x < img.W; ++x) std::copy_n(img.At(x, y), spp, row.begin() + x * spp);
      TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    // Ends the page; the next one starts with an empty directory, so all tags are set again in
    // each round.
    TIFFWriteDirectory(t);
  }
  // Closing writes out what is still pending, so it must come before the file is read.
  TIFFClose(t);
  std::string out = ReadAll(path);
  std::filesystem::remove(path);
  return out;
}

std::string WebP(const Image& img, bool lossless) {
  uint8_t* out = nullptr;
  const std::size_t n = lossless ? WebPEncodeLosslessRGBA(img.Pix.data(), img.W, img.H, img.W * 4, &out)
                                 : WebPEncodeRGBA(img.Pix.data(), img.W, img.H, img.W * 4, 90, &out);
  std::string s(reinterpret_cast<const char*>(out), n);
  // The buffer belongs to libwebp and goes back through its own function, after the copy.
  WebPFree(out);
  return s;
}

// The chunks and their CRCs are well formed, so a decoder gets as far as the declared size.
std::string HugePNG(uint32_t w, uint32_t h) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Append32BE(ihdr, w);
  Append32BE(ihdr, h);
  // 8-bit RGBA without interlacing. The explicit length keeps the zero bytes, at which a plain
  // literal would end.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  Chunk(out, "IHDR", ihdr);
  // A few bytes of deflated zeros: nowhere near the declared picture.
  const std::string zeros(64, '\0');
  // compressBound gives the largest possible size; compress then sets n to the real one, and the
  // rest is cut off.
  uLongf n = compressBound(zeros.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  z.resize(n);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", "");
  return out;
}

std::string HugeJPEG(uint16_t w, uint16_t h) {
  // Not progressive, because a progressive file has the marker FF C2 and the search below would
  // miss its frame header.
  std::string j = JPEG(Make(8, 8), 80, false);
  // Baseline frame header: FF C0, length, precision, height, width.
  const std::size_t sof = j.find("\xFF\xC0");
  j[sof + 5] = static_cast<char>(h >> 8);
  j[sof + 6] = static_cast<char>(h & 0xFF);
  j[sof + 7] = static_cast<char>(w >> 8);
  j[sof + 8] = static_cast<char>(w & 0xFF);
  return j;
}

// The screen size follows the six bytes of signature and version, low byte first. The frame itself
// stays 4 × 4.
std::string HugeGIFScreen(uint16_t w, uint16_t h) {
  std::string g = GIF({{Make(4, 4)}});
  g[6] = static_cast<char>(w & 0xFF);
  g[7] = static_cast<char>(w >> 8);
  g[8] = static_cast<char>(h & 0xFF);
  g[9] = static_cast<char>(h >> 8);
  return g;
}

// The opposite of HugeGIFScreen: the screen stays 4 × 4 and only the frame claims the large size.
// Width starts at 13 + 5, after the 2C byte and two 16-bit offsets.
std::string HugeGIFFrame(uint16_t w, uint16_t h) {
  std::string g = GIF({{Make(4, 4)}});
  // Without a global table or a control block the frame's descriptor follows the 13-byte head:
  // 2C, left, top, width, height.
  g[13 + 5] = static_cast<char>(w & 0xFF);
  g[13 + 6] = static_cast<char>(w >> 8);
  g[13 + 7] = static_cast<char>(h & 0xFF);
  g[13 + 8] = static_cast<char>(h >> 8);
  return g;
}

std::string HugeTIFF(uint32_t w, uint32_t h) {
  // The length of 4 keeps the closing zero byte. The directory offset that follows is 8, directly
  // behind this head.
  std::string t("II*\0", 4);
  Append32LE(t, 8);
  struct entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // Grey, uncompressed, one strip whose bytes are far beyond the file.
  const entry entries[] = {{256, 4, 1, w},     {257, 4, 1, h}, {258, 3, 1, 8},  {259, 3, 1, 1},
                           {262, 3, 1, 1},     {273, 4, 1, 0}, {277, 3, 1, 1},  {278, 4, 1, h},
                           {279, 4, 1, w * h}};
  // The directory starts with its entry count, and TIFF wants the entries in ascending tag order,
  // as listed.
  Append16LE(t, static_cast<uint16_t>(std::size(entries)));
  for (const entry& e : entries) {
    Append16LE(t, e.tag);
    Append16LE(t, e.type);
    Append32LE(t, e.count);
    // Type 3 is a 16-bit value: it sits at the start of the four-byte field and is padded, so each
    // entry stays 12 bytes long.
    if (e.type == 3) {
      Append16LE(t, static_cast<uint16_t>(e.value));
      Append16LE(t, 0);
    } else {
      Append32LE(t, e.value);
    }
  }
  // A next-directory offset of 0 ends the file's list of pages.
  Append32LE(t, 0);
  return t;
}

// Sizes must lie between 1 and 16384: 16384 is stored as 16383, the largest 14-bit value, and a
// larger width would spill into the height bits.
std::string HugeWebP(uint32_t w, uint32_t h) {
  // Lossless header: signature 0x2F, then 14 bits width − 1, 14 bits height − 1, alpha, version 0.
  const uint32_t bits = (w - 1) | ((h - 1) << 14);
  std::string body = "\x2F";
  Append32LE(body, bits);
  body += std::string(16, '\0');
  std::string out = "RIFF";
  // Counts what follows this field: 4 for WEBP, 8 for the chunk's tag and length, and 21 for the
  // body, 33 in all.
  Append32LE(out, static_cast<uint32_t>(4 + 8 + body.size()));
  out += "WEBPVP8L";
  Append32LE(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

// A small, complete picture in a format for which internal.h declares no decoder.
std::string BMP() {
  std::string b = "BM";
  // The pixels take 16 bytes: each row of two 24-bit pixels is 6 bytes, padded to 8.
  Append32LE(b, 14 + 40 + 16);
  Append32LE(b, 0);
  Append32LE(b, 14 + 40);
  Append32LE(b, 40);
  Append32LE(b, 2);
  Append32LE(b, 2);
  Append16LE(b, 1);
  Append16LE(b, 24);
  // Six zero fields bring the second header to its 40 bytes.
  for (int i = 0; i < 6; ++i) Append32LE(b, 0);
  b += std::string(16, '\x7F');
  return b;
}

}  // namespace blv::imaging::testimg
