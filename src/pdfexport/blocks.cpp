// The sections after the bottom block: taxes, payment, delivery, attachments, extras and the
// origin note.
#include <algorithm>
#include <array>

#include "pdfexport/blocks.h"
#include "render/view.h"

namespace blv::pdfexport {

namespace {

// Heading line: 9.6 pt, factor 1.35.
constexpr double kHeadingH = 4.572288;
// One line of 8.6 pt at factor 1.35 (tax table, attachment entries).
constexpr double kSmallH = 4.096008;

// A paragraph of 165 mm at x 25 from the current y whose lines past the body's end continue on
// the next page; y ends below it. need is what must fit where it starts.
void Flow(pdfDoc& d, std::string_view text, std::string_view style, render::rgb c, double size, double need) {
  d.ensure(need);
  d.y += 1;
  d.flowPara(text, style, c, 25, 165, size, 1.35);
  d.y += 1;
}

}  // namespace

void heading(pdfDoc& d, std::string_view text, double need) {
  d.ensure(need + 3 + kHeadingH + 1);
  d.y += 3;
  d.font("b", d.accent(), 9.6);
  d.cell(text, "L", 25, d.y, 165, kHeadingH);
  d.y += kHeadingH + 1;
}

void gridW(pdfDoc& d, const std::vector<render::kv>& rows, double size, double width) {
  const double cw = (width - 8) / 2;
  for (std::size_t i = 0; i < rows.size(); i += 2) {
    const render::kv* b = i + 1 < rows.size() ? &rows[i + 1] : nullptr;
    double h = d.pair(rows[i].K, rows[i].V, false, 25, d.y, cw, size);
    if (b != nullptr) h = std::max(h, d.pair(b->K, b->V, false, 25 + cw + 8, d.y, cw, size));
    d.ensure(h);
    d.pair(rows[i].K, rows[i].V, true, 25, d.y, cw, size);
    if (b != nullptr) d.pair(b->K, b->V, true, 25 + cw + 8, d.y, cw, size);
    d.y += h;
  }
}

void textBlock(pdfDoc& d, std::string_view text, std::string_view style, render::rgb c, double size) {
  const double h = d.para(text, style, c, false, 25, d.y, 165, size, 1.35, "L");
  Flow(d, text, style, c, size, std::min(h, 2 * lh(size, 1.35)));
}

void taxes(pdfDoc& d) {
  const auto& rows = d.v.Taxes;
  if (rows.empty() && d.v.TaxNotes.empty()) return;
  if (!rows.empty()) {
    const auto cellsOf = [](const render::taxRow& r) { return std::array<std::string, 4>{r.Rate, r.Category, r.Base, r.Tax}; };
    const std::array<std::string, 4> heads{d.v.Lbl.TaxRate, d.v.Lbl.TaxCategory, d.v.Lbl.TaxBase, d.v.Lbl.TaxAmount};
    std::array<double, 4> widths{};
    d.font("sb", d.ink(), 8.6);
    for (std::size_t c = 0; c < 4; ++c) widths[c] = d.w(clean(heads[c]));
    d.font("r", d.ink(), 8.6);
    for (const auto& r : rows) {
      const auto cells = cellsOf(r);
      for (std::size_t c = 0; c < 4; ++c) widths[c] = std::max(widths[c], d.w(clean(cells[c])));
    }
    double total = 0;
    for (double& w : widths) total += (w += 4);
    // Rate and category left-aligned in cells 4 mm narrower than their columns, amounts right-aligned.
    const auto drawRow = [&](const std::array<std::string, 4>& cells, double y) {
      double x = 25;
      for (std::size_t c = 0; c < 4; ++c) {
        if (c < 2) {
          d.cell(cells[c], "L", x, y, widths[c] - 4, kSmallH);
        } else {
          d.cell(cells[c], "R", x, y, widths[c], kSmallH);
        }
        x += widths[c];
      }
    };
    // The head stays with the first row.
    d.ensure(kSmallH + 1 + 4.896008 + 0.4);
    d.y += 1;
    d.font("sb", d.ink(), 8.6);
    drawRow(heads, d.y + 0.5);
    d.y += kSmallH + 1;
    d.line(d.rule(), 25, d.y, 25 + total - 4, d.y, 0.2);
    for (const auto& r : rows) {
      d.ensure(4.896008);
      d.font("r", d.ink(), 8.6);
      drawRow(cellsOf(r), d.y + 0.4);
      d.y += 4.896008;
    }
    d.y += 1;
  }
  // A note is moved whole when it fits on a page; a longer one starts where it is and continues.
  const double body = d.bottom - 22;
  for (const auto& note : d.v.TaxNotes) {
    const double h = d.para(note, "r", d.ink(), false, 25, d.y, 165, 8.6, 1.35, "L");
    Flow(d, note, "r", d.ink(), 8.6, h <= body ? h : 2 * lh(8.6, 1.35));
  }
}

void payment(pdfDoc& d) {
  const render::view& v = d.v;
  if (v.Payment.empty() && v.Skonto.empty() && v.Terms.empty()) return;
  bool code = false;
  if (!v.giroPNG.empty()) {
    d.registerImage("giro", v.giroPNG);
    code = !d.err;
  }
  // With the code the heading keeps its 30 mm, so that it never stays behind alone.
  heading(d, v.Lbl.Payment, code ? 30 : lh(8.8, 1.35));
  if (code) {
    d.ensure(30);
    d.image("giro", 166, d.y + 1, 24, 24);
    d.para(v.Lbl.GiroCaption, "r", d.ink(), true, 160, d.y + 25.5, 36, 6.5, 1.2, "C");
    const double y0 = d.y;
    gridW(d, v.Payment, 8.8, 133);
    d.y = std::max(d.y, y0 + 30);
  } else {
    gridW(d, v.Payment, 8.8, 165);
  }
  for (const auto& t : v.Terms) textBlock(d, t, "r", d.ink(), 9.5);
  for (const auto& s : v.Skonto) textBlock(d, s, "sb", d.ink(), 9.5);
}

void delivery(pdfDoc& d) {
  if (d.v.Delivery.empty()) return;
  heading(d, d.v.Lbl.Delivery, lh(8.8, 1.35));
  gridW(d, d.v.Delivery, 8.8, 165);
}

void attachments(pdfDoc& d) {
  if (d.v.Attach.empty()) return;
  struct attPrep {
    const render::attView* a;
    std::string head;
    thumb img;
    double h = 0;
  };
  std::vector<attPrep> entries;
  for (const auto& a : d.v.Attach) {
    attPrep p{&a, a.Name, {}, 0};
    if (!a.Size.empty()) p.head += " · " + a.Size;
    if (!a.Ref.empty()) p.head += " · " + a.Ref;
    p.img = prepareImage(d, a);
    p.h = d.para(p.head, "r", d.ink(), false, 33, 0, 157, 8.6, 1.35, "L") + 1.5;
    if (!a.Desc.empty()) p.h += d.para(a.Desc, "r", d.muted(), false, 33, 0, 157, 8.6, 1.35, "L");
    if (!a.URI.empty()) p.h += d.para(a.URIText, "r", d.muted(), false, 33, 0, 157, 8.6, 1.35, "L");
    if (!p.img.name.empty()) p.h += p.img.h + 1;
    p.h += 1.5;
    entries.push_back(std::move(p));
  }
  heading(d, d.v.Lbl.Attachments, entries.front().h);
  for (const attPrep& p : entries) {
    d.ensure(p.h);
    // The line table's references jump to the entry's top.
    if (const auto link = d.attLinks.find(p.a->Key); link != d.attLinks.end()) d.setLink(link->second);
    const double ye = d.y;
    d.font("b", d.ink(), 8.6);
    d.cell(p.a->Key, "L", 25, ye + 1.5, 8, kSmallH);
    double yt = ye + 1.5;
    yt += d.para(p.head, "r", d.ink(), true, 33, yt, 157, 8.6, 1.35, "L");
    if (!p.a->Desc.empty()) yt += d.para(p.a->Desc, "r", d.muted(), true, 33, yt, 157, 8.6, 1.35, "L");
    if (!p.a->URI.empty()) yt += d.para(p.a->URIText, "r", d.muted(), true, 33, yt, 157, 8.6, 1.35, "L");
    if (!p.img.name.empty()) {
      d.image(p.img.name, 33, yt + 1, p.img.w, p.img.h);
      d.strokeRect(d.rule(), 33, yt + 1, p.img.w, p.img.h, 0.2);
    }
    d.y += p.h;
  }
}

void extras(pdfDoc& d) {
  if (d.v.Extras.empty()) return;
  heading(d, d.v.Lbl.Extras, lh(8, 1.35));
  for (const auto& r : d.v.Extras) {
    const double hk = d.para(r.K, "r", d.muted(), false, 25, d.y, 71.25, 8, 1.35, "L");
    const double hv = d.para(r.V, "r", d.ink(), false, 99.25, d.y, 90.75, 8, 1.35, "L");
    const double h = std::max(hk, hv) + 0.6;
    d.ensure(h);
    d.para(r.K, "r", d.muted(), true, 25, d.y + 0.3, 71.25, 8, 1.35, "L");
    d.para(r.V, "r", d.ink(), true, 99.25, d.y + 0.3, 90.75, 8, 1.35, "L");
    d.y += h;
  }
}

void source(pdfDoc& d) {
  std::vector<std::pair<std::string_view, render::rgb>> paras;
  if (d.v.Findings.Any) paras.emplace_back(d.v.Findings.Note, d.warn());
  paras.emplace_back(d.v.SourceNote, d.muted());
  // Height of all paragraphs at size, each followed by 0.5.
  const auto height = [&](double size) {
    double sum = 0;
    for (const auto& [text, c] : paras) sum += d.para(text, "r", c, false, 25, 0, 165, size, 1.35, "L") + 0.5;
    return sum;
  };
  const auto draw = [&](double y, double size) {
    for (const auto& [text, c] : paras) y += d.para(text, "r", c, true, 25, y, 165, size, 1.35, "L") + 0.5;
  };
  const double sum = height(7.4);
  if (d.bottom >= d.y + 2.5 + sum) {
    draw(d.y + 2.5, 7.4);
    d.y += sum + 2.5;
    return;
  }
  // Squeezed into the space just above the footer rule, below the body's end if need be.
  const double total = height(6.8);
  const double rule = 290 - d.footH;
  if (rule - 1 >= d.y + total + 1) {
    draw(rule - 1.2 - total, 6.8);
    return;
  }
  d.newPage();
  draw(d.y, 7.4);
  d.y += sum;
}

void closingBlocks(pdfDoc& d) {
  bottomBlock(d);
  taxes(d);
  payment(d);
  delivery(d);
  attachments(d);
  extras(d);
  source(d);
}

}  // namespace blv::pdfexport
