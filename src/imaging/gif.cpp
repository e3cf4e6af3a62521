// GIF through giflib, read only up to the end of its first frame.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/imaging.h"
#include "imaging/internal.h"

namespace blv::imaging::internal {

namespace {

// Read cursor over the caller's bytes, which it does not own. giflib keeps a pointer to it in
// UserData, so it has to outlive the GIF handle; decodeGIF declares it first for that reason.
struct source {
  std::string_view data;
  std::size_t pos = 0;
};

// giflib's input callback. It hands over at most what is left, and pos never passes the end, so
// the subtraction cannot wrap. At the end of the data it returns fewer bytes than asked, which
// giflib reports as a read error.
int Read(GifFileType* gif, GifByteType* buf, int length) {
  auto* s = static_cast<source*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), s->data.size() - s->pos);
  std::memcpy(buf, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

struct gifClose {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// GifErrorString gives null for codes it does not know, hence the fallback text.
Error Damaged(int code) {
  const char* why = GifErrorString(code);
  return damaged("GIF", why != nullptr ? why : "?");
}

}  // namespace

Result<Image> decodeGIF(std::string_view data, uint64_t maxPixels) {
  source src{data};
  int err = 0;
  std::unique_ptr<GifFileType, gifClose> gif(DGifOpen(&src, Read, &err));
  if (!gif) return Fail(Damaged(err));
  GifFileType* g = gif.get();
  // Opening has already read the screen descriptor, so an oversized screen is refused before Blank
  // allocates it.
  if (auto e = tooLarge(static_cast<uint64_t>(g->SWidth), static_cast<uint64_t>(g->SHeight), maxPixels)) {
    return Fail(*e);
  }
  int transparent = -1;
  // Every record consumes input, so the walk ends with the data.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return Fail(Damaged(g->Error));
    if (type == TERMINATE_RECORD_TYPE) return Fail(damaged("GIF", "no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return Fail(Damaged(g->Error));
      // The graphic control block before the first frame names its transparent colour.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent index is
        // present, and ext[4] is that index. The bytes 4, 1, 0, 0, 7 give 7; with the bit clear,
        // an earlier block's index is dropped.
        transparent = (ext[1] & 0x01) != 0 ? ext[4] : -1;
      }
      // The remaining sub-blocks have to be drained before the next record type can be read.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return Fail(Damaged(g->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return Fail(Damaged(g->Error));
    const GifImageDesc& f = g->Image;
    if (f.Width < 0 || f.Height < 0) return Fail(damaged("GIF", "negative size"));
    // A frame may be larger than its screen, and its width sizes the row buffer, so it needs its
    // own check.
    if (auto e = tooLarge(static_cast<uint64_t>(f.Width), static_cast<uint64_t>(f.Height), maxPixels)) {
      return Fail(*e);
    }
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = f.ColorMap != nullptr ? f.ColorMap : g->SColorMap;
    if (map == nullptr) return Fail(damaged("GIF", "no colour table"));
    // The logical screen, or the frame alone when the screen has no area.
    const bool screen = g->SWidth > 0 && g->SHeight > 0;
    Image img = screen ? Blank(g->SWidth, g->SHeight) : Blank(f.Width, f.Height);
    const int left = screen ? f.Left : 0;
    const int top = screen ? f.Top : 0;
    std::vector<GifPixelType> row(static_cast<std::size_t>(f.Width) + 1);
    // Interlaced rows arrive in four passes.
    static constexpr int kStart[] = {0, 4, 2, 1};
    // With 10 rows the passes deliver 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = f.Interlace ? 4 : 1;
    for (int p = 0; p < passes; ++p) {
      const int start = f.Interlace ? kStart[p] : 0;
      const int step = f.Interlace ? kStep[p] : 1;
      for (int r = start; r < f.Height; r += step) {
        // The line is decoded even when it falls outside the picture, because rows come in
        // sequence and skipping one would shift those after it.
        if (f.Width > 0 && DGifGetLine(g, row.data(), f.Width) == GIF_ERROR) return Fail(Damaged(g->Error));
        const int y = top + r;
        if (y < 0 || y >= img.H) continue;
        for (int c = 0; c < f.Width; ++c) {
          const int x = left + c;
          const int index = row[static_cast<std::size_t>(c)];
          // The transparent colour and indices outside the table leave the pixel transparent.
          if (x < 0 || x >= img.W || index == transparent || index >= map->ColorCount) continue;
          const GifColorType& col = map->Colors[index];
          uint8_t* px = img.At(x, y);
          px[0] = col.Red;
          px[1] = col.Green;
          px[2] = col.Blue;
          px[3] = 255;
        }
      }
    }
    return img;
  }
}

}  // namespace blv::imaging::internal
