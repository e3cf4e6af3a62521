// Replay of a recorded job onto a cairo PDF surface, and the qpdf pass that writes what cairo
// cannot: the producer, the dates, the document language and the internal links.
#include <cairo-pdf.h>
#include <fmt/format.h>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cmath>
#include <exception>
#include <numbers>

#include "base/day.h"
#include "i18n/i18n.h"
#include "pdfexport/internal.h"

namespace blv::pdfexport {

namespace {

// Points per millimetre.
constexpr double kPtPerMM = 72.0 / 25.4;
constexpr double kPageW = 210;
constexpr double kPageH = 297;

struct cairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void SetColor(cairo_t* cr, const std::string& hex) {
  const auto c = render::ParseColor(hex);
  cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
}

// The outline of a rectangle with rounded corners, clockwise from the top right.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// A text with each glyph at the sum of the advances before it (no kerning), so the PDF sets the
// text exactly as the layout measured it; the clusters keep the text extractable. A character the
// face lacks is drawn from its installed fallback font, or left out when no font has it.
void Text(cairo_t* cr, const fontSet& fonts, const render::Op& op) {
  const face& f = fonts.of(op.Font);
  const double sizeMM = op.Size * 25.4 / 72.0;
  cairo_set_font_size(cr, sizeMM);
  SetColor(cr, op.Color);
  // One run per stretch of characters drawn from the same face.
  cairo_font_face_t* runFace = nullptr;
  std::string text;
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  auto flush = [&] {
    if (glyphs.empty()) return;
    cairo_set_font_face(cr, runFace);
    cairo_show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), glyphs.data(),
                           static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                           static_cast<cairo_text_cluster_flags_t>(0));
    text.clear();
    glyphs.clear();
    clusters.clear();
  };
  int64_t u = 0;
  for (char32_t c : runes(op.Text)) {
    cairo_font_face_t* from = f.cairo;
    unsigned long gid = 0;
    int adv = 0;
    if (c > 0xFFFF) continue;
    if (f.own(c)) {
      gid = f.glyph[c];
      adv = f.advance[c];
    } else if (const fallbackGlyph* g = Fallback(c)) {
      from = g->cairo;
      gid = g->gid;
      adv = g->advance;
    } else {
      continue;
    }
    if (from != runFace) {
      flush();
      runFace = from;
    }
    const std::string bytes = utf8(std::u32string_view(&c, 1));
    glyphs.push_back({gid, op.X + static_cast<double>(u) * sizeMM / 1000.0, op.Y});
    clusters.push_back({static_cast<int>(bytes.size()), 1});
    text += bytes;
    u += adv;
  }
  flush();
}

void Image(cairo_t* cr, const pdfDoc& d, const render::Op& op) {
  const auto it = d.pictures.find(op.Image);
  if (it == d.pictures.end()) return;
  cairo_surface_t* s = it->second.get();
  const int iw = cairo_image_surface_get_width(s);
  const int ih = cairo_image_surface_get_height(s);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, op.X, op.Y);
  cairo_scale(cr, op.W / iw, op.H / ih);
  cairo_set_source_surface(cr, s, 0, 0);
  // Fast filtering writes no /Interpolate flag (not allowed in PDF/A).
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
  cairo_rectangle(cr, 0, 0, iw, ih);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Draw(cairo_t* cr, const pdfDoc& d, const render::Op& op) {
  if (op.Kind == "text") {
    Text(cr, *d.fonts, op);
  } else if (op.Kind == "line") {
    SetColor(cr, op.Color);
    cairo_set_line_width(cr, op.Width);
    cairo_move_to(cr, op.X, op.Y);
    cairo_line_to(cr, op.X2, op.Y2);
    cairo_stroke(cr);
  } else if (op.Kind == "rect") {
    SetColor(cr, op.Color);
    cairo_set_line_width(cr, op.Width);
    cairo_rectangle(cr, op.X, op.Y, op.W, op.H);
    cairo_stroke(cr);
  } else if (op.Kind == "fill") {
    SetColor(cr, op.Color);
    cairo_rectangle(cr, op.X, op.Y, op.W, op.H);
    cairo_fill(cr);
  } else if (op.Kind == "rrect") {
    SetColor(cr, op.Color);
    cairo_set_line_width(cr, op.Width);
    if (op.Dash.size() >= 2) cairo_set_dash(cr, op.Dash.data(), 2, 0);
    RoundRectPath(cr, op.X, op.Y, op.W, op.H, op.Radius);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
  } else if (op.Kind == "image") {
    Image(cr, d, op);
  }
}

Result<std::string> Replay(const render::Job& job, const pdfDoc& d) {
  std::string out;
  // Room for the pictures' pixels (an upper bound of their compressed streams) and the text around
  // them, so that the output rarely moves as it grows.
  std::size_t expected = 1 << 16;
  for (const auto& [name, picture] : d.pictures) {
    expected += static_cast<std::size_t>(cairo_image_surface_get_stride(picture.get())) *
                static_cast<std::size_t>(cairo_image_surface_get_height(picture.get()));
  }
  out.reserve(expected);
  cairo_surface_t* raw = cairo_pdf_surface_create_for_stream(Append, &out, kPageW * kPtPerMM, kPageH * kPtPerMM);
  const surfacePtr surface(raw);
  const meta& m = d.info;
  // Empty entries are left out (an image page has no title, author or subject).
  const auto set = [raw](cairo_pdf_metadata_t key, const std::string& value) {
    if (!value.empty()) cairo_pdf_surface_set_metadata(raw, key, value.c_str());
  };
  set(CAIRO_PDF_METADATA_TITLE, m.title);
  set(CAIRO_PDF_METADATA_AUTHOR, m.author);
  set(CAIRO_PDF_METADATA_SUBJECT, m.subject);
  set(CAIRO_PDF_METADATA_CREATOR, m.creator);
  {
    std::unique_ptr<cairo_t, cairoFree> cr(cairo_create(raw));
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr.get(), fo);
    cairo_font_options_destroy(fo);
    cairo_scale(cr.get(), kPtPerMM, kPtPerMM);
    for (const auto& page : job.Pages) {
      for (const auto& op : page) Draw(cr.get(), d, op);
      cairo_show_page(cr.get());
    }
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      return Fail(i18n::Errorf("PDF kann nicht geschrieben werden: %s", {cairo_status_to_string(cairo_status(cr.get()))}));
    }
  }
  cairo_surface_finish(raw);
  if (cairo_surface_status(raw) != CAIRO_STATUS_SUCCESS) {
    return Fail(i18n::Errorf("PDF kann nicht geschrieben werden: %s", {cairo_status_to_string(cairo_surface_status(raw))}));
  }
  return out;
}

QPDFObjectHandle Array(std::initializer_list<QPDFObjectHandle> items) {
  return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(items));
}

// Producer, dates, language and link annotations written into the PDF from cairo (cairo 1.16
// writes its dates without the "D:" prefix).
std::string Finish(const std::string& pdf, const pdfDoc& d) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("belvaro.pdf", pdf.data(), pdf.size());
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  if (d.info.producer.empty()) {
    info.removeKey("/Producer");
  } else {
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(d.info.producer));
  }
  const std::string date = PDFDate(d.info.created.Time, d.info.created.Offset);
  info.replaceKey("/CreationDate", QPDFObjectHandle::newString(date));
  info.replaceKey("/ModDate", QPDFObjectHandle::newString(date));
  q.getRoot().replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(d.info.lang));

  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
  for (const linkArea& l : d.links) {
    if (l.id < 0 || static_cast<std::size_t>(l.id) >= d.targets.size()) continue;
    const linkTarget& t = d.targets[static_cast<std::size_t>(l.id)];
    if (t.page < 0 || static_cast<std::size_t>(t.page) >= pages.size() || l.page >= pages.size()) continue;
    const auto pt = [](double mm) { return QPDFObjectHandle::newReal(mm * kPtPerMM, 3); };
    QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
    annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
    annot.replaceKey("/Rect", Array({pt(l.x), pt(kPageH - l.y - l.h), pt(l.x + l.w), pt(kPageH - l.y)}));
    annot.replaceKey("/Border", Array({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                       QPDFObjectHandle::newInteger(0)}));
    // Printable, as archival PDF asks of every annotation.
    annot.replaceKey("/F", QPDFObjectHandle::newInteger(4));
    annot.replaceKey("/Dest", Array({pages[static_cast<std::size_t>(t.page)].getObjectHandle(),
                                     QPDFObjectHandle::newName("/XYZ"), QPDFObjectHandle::newNull(),
                                     pt(kPageH - t.y), QPDFObjectHandle::newNull()}));
    QPDFObjectHandle page = pages[l.page].getObjectHandle();
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray()) {
      annots = QPDFObjectHandle::newArray();
      page.replaceKey("/Annots", annots);
    }
    annots.appendItem(q.makeIndirectObject(annot));
  }

  // Written straight into a string with room for the file and what was added to it.
  std::string out;
  out.reserve(pdf.size() + pdf.size() / 8 + 4096);
  Pl_String sink("belvaro.pdf", nullptr, out);
  QPDFWriter w(q);
  w.setOutputPipeline(&sink);
  w.write();
  return out;
}

}  // namespace

Result<std::string> writePDF(const render::Job& job, const pdfDoc& d) {
  // qpdf makes its shared default logger on first use without a lock ThreadSanitizer can see; made
  // here once, behind this guard, it is there for every thread.
  static const auto qpdfLogger = QPDFLogger::defaultLogger();
  (void)qpdfLogger;
  auto pdf = Replay(job, d);
  if (!pdf) return pdf;
  try {
    return Finish(*pdf, d);
  } catch (const std::exception& e) {
    return Fail(i18n::Errorf("PDF kann nicht geschrieben werden: %s", {e.what()}));
  }
}

}  // namespace blv::pdfexport
