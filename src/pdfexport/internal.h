// The layout run of the built-in PDF writer: its state, the text and drawing primitives, the page
// frame and the blocks. Everything is drawn into a recorder; the PDF is a replay of the recording.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/imaging.h"
#include "model/model.h"
#include "render/job.h"
#include "render/options.h"
#include "render/view.h"

namespace blv::pdfexport {

// Millimetres per point for line heights (size x kPt x factor).
inline constexpr double kPt = 0.3528;
// Line height of size points with factor.
inline constexpr double lh(double size, double factor) { return size * kPt * factor; }

// Lines of one footer column at most; a longer column ends in "…" on its last line.
inline constexpr std::size_t kFootMaxLines = 5;

// The glyph of an installed font for a character the embedded faces lack: its cairo face, glyph
// id and advance width in 1/1000 em.
struct fallbackGlyph {
  cairo_font_face_t* cairo = nullptr;
  unsigned long gid = 0;
  uint16_t advance = 0;
};

// The glyph that fontconfig's best match among the installed outline fonts has for c, found on
// the first call for c and kept for the life of the process (thread-safe); nullptr when no such
// font has c.
const fallbackGlyph* Fallback(char32_t c);

// One embedded face: glyph ids and advance widths (in 1/1000 em, no kerning) of the Basic
// Multilingual Plane, and the cairo face that draws it. Made once per process, read-only after.
struct face {
  std::string style;
  std::vector<uint16_t> glyph;
  std::vector<uint16_t> advance;
  cairo_font_face_t* cairo = nullptr;

  // True when the face draws c itself: a glyph of its own, or a control character.
  bool own(char32_t c) const { return c <= 0xFFFF && (glyph[c] != 0 || c < 0x20); }
  // Advance width of a code point in 1/1000 em: the face's own, else the installed fallback's;
  // 0 outside the Basic Multilingual Plane and for a character no font has (it is left out).
  int adv(char32_t c) const {
    if (c > 0xFFFF) return 0;
    if (own(c)) return advance[c];
    const fallbackGlyph* g = Fallback(c);
    return g != nullptr ? g->advance : 0;
  }
};

// The four faces by style letter.
struct fontSet {
  face r, b, i, sb;
  // "b", "i" and "sb" their faces; any other letter the regular face.
  const face& of(std::string_view style) const;
};

// The faces, parsed on the first call (thread-safe) and shared afterwards; every call returns the
// first call's result.
const Result<const fontSet*>& Fonts();

// Text helpers.
// Code points of UTF-8 text; an invalid sequence gives U+FFFD.
std::u32string runes(std::string_view s);
std::string utf8(std::u32string_view s);
// Tab becomes a blank; CR, other controls below U+0020 except LF and characters above U+FFFF are
// dropped.
std::u32string cleanRunes(std::string_view s);
std::string clean(std::string_view s);
// clean for a text set on one line: a line feed, with the blanks around it, becomes one blank.
std::u32string oneLineRunes(std::string_view s);
std::string oneLine(std::string_view s);

// Amount of cents as "1.234,56", negative with U+2212 in front.
std::string formatCents(int64_t cents);

// A link area on a page (index from 0) that jumps to link id.
struct linkArea {
  std::size_t page = 0;
  double x = 0, y = 0, w = 0, h = 0;
  int id = 0;
};

// Where a link id points; page -1 while unset.
struct linkTarget {
  int page = -1;
  double y = 0;
};

// Document information written into the PDF.
struct meta {
  std::string title, author, subject, creator, producer, lang;
  render::ZonedTime created;
};

struct cairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using surfacePtr = std::unique_ptr<cairo_surface_t, cairoSurfaceFree>;

// One footer column after wrapping.
struct footCol {
  std::vector<std::string> lines;
  double w = 0;
};

// One column of the line table.
struct col {
  std::string title;
  double w = 0;
  std::string align;
};

// One measured item of the line table.
struct itemLayout {
  std::vector<std::string> name;
  // The item number's lines as drawn (at most two).
  std::vector<std::string> ids;
  // Detail texts wrapped; an empty group stands for the attachment references.
  std::vector<std::vector<std::string>> groups;
  // The attachment references row by row, as indices into the line's Attach.
  std::vector<std::vector<std::size_t>> attRows;
  double h = 0;
};

// The state of one layout run.
struct pdfDoc {
  const fontSet* fonts = nullptr;
  render::view v;
  bool color = false;
  double y = 0;
  double bottom = 0;
  int page = 0;
  double footH = 0;
  std::vector<footCol> footCols;
  std::map<std::string, int> attLinks;
  int imgSeq = 0;
  render::recorder rec;
  // The first failure; drawing does nothing and widths are 0 once it is set.
  std::optional<Error> err;
  meta info;
  std::vector<linkArea> links;
  std::vector<linkTarget> targets;
  // Decoded registered images by name.
  std::map<std::string, surfacePtr> pictures;
  // Set when the recording goes out as a print job, which carries every picture as PNG; a PDF
  // draws the surfaces alone.
  bool forJob = false;
  // Current face and size.
  const face* cur = nullptr;
  double size = 0;

  // Named colours of the current mode.
  render::rgb ink() const;
  render::rgb muted() const;
  render::rgb rule() const;
  render::rgb accent() const;
  render::rgb lineInk() const;
  render::rgb warn() const;
  render::rgb stampText() const;

  // Text primitives.
  void font(std::string_view style, render::rgb c, double pt);
  double w(std::string_view text) const;
  // Width in mm of a number of 1/1000 em units in the current font.
  double units(int64_t u) const;
  std::vector<std::string> split(std::string_view text, double width) const;
  double fitSize(std::string_view text, std::string_view style, double max, double min, double width);
  std::string ellipsis(std::string_view text, double width) const;
  void cell(std::string_view text, std::string_view align, double x, double y, double w, double h);
  double para(std::string_view text, std::string_view style, render::rgb c, bool draw, double x, double y,
              double width, double pt, double factor, std::string_view align);
  // A left-aligned paragraph at x from y whose lines below the body's end continue on the next
  // page; y ends below its last line.
  void flowPara(std::string_view text, std::string_view style, render::rgb c, double x, double width, double pt,
                double factor);
  double pair(std::string_view label, std::string_view value, bool draw, double x, double y, double width,
              double pt);

  // Drawing primitives.
  void line(render::rgb c, double x1, double y1, double x2, double y2, double width);
  void fillRect(render::rgb c, double x, double y, double w, double h);
  void strokeRect(render::rgb c, double x, double y, double w, double h, double width);
  // The receipt stamp's dashed frame with rounded corners.
  void stampFrame(render::rgb c, double x, double y, double w, double h);
  void image(std::string_view name, double x, double y, double w, double h);
  void registerImage(const std::string& name, std::string png);
  // registerImage for decoded pixels, whose PNG (for a print job only, else empty) is given: the
  // PDF gets the same image as from the PNG.
  void registerPicture(const std::string& name, const imaging::Image& pixels, std::string png);
  // registerImage for a surface that another run made: shared, or copied when this run already
  // draws it under another name (the PDF writes each surface once). Not for a print job.
  void registerSurface(const std::string& name, cairo_surface_t* s);
  bool hasImage(std::string_view name) const;

  // Internal links.
  int newLink();
  void setLink(int id);
  void addLink(double x, double y, double w, double h, int id);

  // Page frame.
  void newPage();
  void ensure(double h);
  void layoutFooter();
  void drawFooter();
  void draftMark();
  // Finishes the last page (draws its footer).
  void close();

  // Blocks in the order of the layout run.
  void letterhead();
  void addressRow();
  void subject();
  void refs();
  void notes();
  void lineTable();
  void allowances();

  // Line table parts.
  std::vector<col> columns();
  void tableHead(const std::vector<col>& cols);
  itemLayout layoutItem(const std::vector<col>& cols, const render::lineView& line);
  void drawItem(const render::lineView& line, const std::vector<col>& cols, const itemLayout& it);
  void carryRow(std::string_view label, int64_t cents, bool incoming);

  void fail(Error e);
  const i18n::Lang& L() const { return *v.L; }
};

// A pdfDoc over a finished view, ready for its first page: fonts, metadata, attachment links and
// footer. Fails when the fonts cannot be read.
Result<std::unique_ptr<pdfDoc>> start(render::view v, const render::ZonedTime& now);
// The first page and every block in order.
void run(pdfDoc& d);
// The whole layout run of a document: view, start and run; the generator's error if any.
Result<std::unique_ptr<pdfDoc>> layout(const model::Document& doc, const render::Options& opt, bool forJob = false);

// Closes the run (the last page's footer) and hands out its job; the generator's error if any.
Result<render::Job> finishJob(pdfDoc& d);
// finishJob, then writePDF.
Result<std::string> finishPDF(pdfDoc& d);

// The PDF of a finished recording: the job replayed onto a cairo PDF surface with the run's
// pictures, then producer, language and links written in with qpdf.
Result<std::string> writePDF(const render::Job& job, const pdfDoc& d);

}  // namespace blv::pdfexport
