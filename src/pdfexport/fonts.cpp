#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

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

// The installed fonts that stand in for missing characters. Faces and glyphs, once found, live for
// the life of the process; mu guards the maps and the FreeType library they are made with.
class fallbacks {
 public:
  const fallbackGlyph* find(char32_t c) {
    std::lock_guard lock(mu_);
    auto it = byChar_.find(c);
    if (it == byChar_.end()) it = byChar_.emplace(c, search(c)).first;
    return it->second.gid != 0 ? &it->second : nullptr;
  }

 private:
  struct loaded {
    FT_Face ft = nullptr;
    cairo_font_face_t* cairo = nullptr;
  };

  struct fcPatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  };
  struct fcCharSetFree {
    void operator()(FcCharSet* s) const { FcCharSetDestroy(s); }
  };
  struct fcFontSetFree {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
  };

  // The first font of fontconfig's order for a pattern asking for c that is an outline font (no
  // bitmap or colour font, which a PDF/A file could not embed as the others) and has a glyph for
  // c; a glyph with id 0 when there is none.
  fallbackGlyph search(char32_t c) {
    std::unique_ptr<FcPattern, fcPatternFree> pat(FcPatternCreate());
    std::unique_ptr<FcCharSet, fcCharSetFree> want(FcCharSetCreate());
    if (!pat || !want || !FcCharSetAddChar(want.get(), c)) return {};
    FcPatternAddCharSet(pat.get(), FC_CHARSET, want.get());
    FcPatternAddBool(pat.get(), FC_OUTLINE, FcTrue);
    FcPatternAddBool(pat.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
    FcDefaultSubstitute(pat.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcFontSet, fcFontSetFree> sorted(FcFontSort(nullptr, pat.get(), FcFalse, nullptr, &result));
    if (!sorted) return {};
    for (int k = 0; k < sorted->nfont; ++k) {
      FcPattern* font = sorted->fonts[k];
      FcCharSet* has = nullptr;
      FcBool outline = FcFalse, color = FcFalse;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c)) continue;
      if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
      if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(font, FC_INDEX, 0, &index);
      const loaded* f = open(reinterpret_cast<const char*>(file), index);
      if (f == nullptr) continue;
      const FT_UInt gid = FT_Get_Char_Index(f->ft, c);
      FT_Fixed a = 0;
      if (gid == 0 || FT_Get_Advance(f->ft, gid, FT_LOAD_NO_SCALE, &a) != 0) continue;
      const FT_Long em = f->ft->units_per_EM;
      return {f->cairo, gid, static_cast<uint16_t>(std::clamp<FT_Long>((a * 1000 + em / 2) / em, 0, 0xFFFF))};
    }
    return {};
  }

  // The face of a font file, opened once; nullptr when FreeType or cairo cannot use it.
  const loaded* open(const std::string& file, int index) {
    auto key = std::make_pair(file, index);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second.cairo ? &it->second : nullptr;
    loaded& f = faces_[key];
    if (lib_ == nullptr && FT_Init_FreeType(&lib_) != 0) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(lib_, file.c_str(), index, &ft) != 0) return nullptr;
    if (FT_Select_Charmap(ft, FT_ENCODING_UNICODE) != 0 || ft->units_per_EM == 0) {
      FT_Done_Face(ft);
      return nullptr;
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, 0);
    if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS) {
      cairo_font_face_destroy(cf);
      FT_Done_Face(ft);
      return nullptr;
    }
    f.ft = ft;
    f.cairo = cf;
    return &f;
  }

  std::mutex mu_;
  FT_Library lib_ = nullptr;                              // guarded by mu_
  std::map<std::pair<std::string, int>, loaded> faces_;   // guarded by mu_
  std::unordered_map<char32_t, fallbackGlyph> byChar_;    // guarded by mu_
};

}  // namespace

const fallbackGlyph* Fallback(char32_t c) {
  // Kept for the life of the process, like the embedded faces.
  static fallbacks* all = new fallbacks();
  return all->find(c);
}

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
