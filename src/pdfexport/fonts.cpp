#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <memory>

#include "i18n/i18n.h"
#include "pdfexport/internal.h"
#include "render/fonts.h"

namespace blv::pdfexport {

namespace {

// Parses one face: the Unicode cmap of the Basic Multilingual Plane and the unscaled advances.
// The FreeType face stays open for the life of the process; only cairo uses it afterwards, and
// cairo locks it around every use.
Result<void> Load(FT_Library lib, std::string_view style, face& f) {
  auto data = render::FontFile(style);
  if (!data) return Fail(data.error());
  FT_Face ft = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()), static_cast<FT_Long>(data->size()), 0,
                         &ft) != 0 ||
      FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0 || ft->units_per_EM == 0) {
    if (ft != nullptr) FT_Done_Face(ft);
    return Fail(i18n::Errorf("Schrift %s kann nicht gelesen werden", {std::string(render::FontFileName(style))}));
  }
  const auto scaled = [&](FT_UInt gid) -> uint16_t {
    FT_Fixed a = 0;
    if (FT_Get_Advance(ft, gid, FT_LOAD_NO_SCALE, &a) != 0) return 0;
    return static_cast<uint16_t>((a * 1000 + ft->units_per_EM / 2) / ft->units_per_EM);
  };
  f.style = std::string(style);
  f.glyph.assign(0x10000, 0);
  f.advance.assign(0x10000, scaled(0));
  FT_UInt gid = 0;
  for (FT_ULong c = FT_Get_First_Char(ft, &gid); gid != 0 && c <= 0xFFFF; c = FT_Get_Next_Char(ft, c, &gid)) {
    f.glyph[c] = static_cast<uint16_t>(gid);
    f.advance[c] = scaled(gid);
  }
  f.cairo = cairo_ft_font_face_create_for_ft_face(ft, 0);
  if (cairo_font_face_status(f.cairo) != CAIRO_STATUS_SUCCESS) {
    return Fail(i18n::Errorf("Schrift %s kann nicht gelesen werden", {std::string(render::FontFileName(style))}));
  }
  return {};
}

Result<const fontSet*> LoadAll() {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return Fail(i18n::MakeError("Schriften können nicht geladen werden"));
  auto set = std::make_unique<fontSet>();
  for (auto [style, f] : {std::pair{"r", &set->r}, {"b", &set->b}, {"i", &set->i}, {"sb", &set->sb}}) {
    if (auto ok = Load(lib, style, *f); !ok) return Fail(ok.error());
  }
  // Kept for the life of the process.
  return set.release();
}

}  // namespace

const face& fontSet::of(std::string_view style) const {
  if (style == "b") return b;
  if (style == "i") return i;
  if (style == "sb") return sb;
  return r;
}

const Result<const fontSet*>& Fonts() {
  static const Result<const fontSet*> fonts = LoadAll();
  return fonts;
}

}  // namespace blv::pdfexport
