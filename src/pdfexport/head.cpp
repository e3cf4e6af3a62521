// Letter head, address row with the information block, subject, reference pairs and notes.
#include <algorithm>

#include "pdfexport/internal.h"

namespace blv::pdfexport {

namespace {

// Reference values longer than this many characters take the full width.
constexpr std::size_t kShortRef = 34;

}  // namespace

// Stacks name, sender lines and legal lines downwards from 10, each right-aligned in the 165 mm
// between 25 and 190. The font is set before ellipsis, which is given no font and so measures in
// the current one; text still too wide at its smallest size is cut there.
void pdfDoc::letterhead() {
  const std::string& name = v.Seller.Name;
  const double s = fitSize(name, "b", 24, 9, 165);
  font("b", accent(), s);
  const double h = lh(s, 1.12);
  cell(ellipsis(name, 165), "R", 25, 10, 165, h);
  double yy = 10 + h;
  const auto stack = [&](const std::vector<std::string>& lines, double max, double factor, double gapFirst,
                         double gap) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      yy += i == 0 ? gapFirst : gap;
      const double ls = fitSize(lines[i], "r", max, 6, 165);
      font("r", muted(), ls);
      const double lineH = lh(ls, factor);
      cell(ellipsis(lines[i], 165), "R", 25, yy, 165, lineH);
      yy += lineH;
    }
  };
  stack(v.SenderLines, 8.5, 1.35, 1, 0.6);
  stack(v.LegalLines, 6.8, 1.3, 1.2, 0);
  // 35 is a floor: a short head leaves the address row in its place, a taller one pushes it to 2
  // below the last line.
  y = std::max(35.0, yy + 2);
}

// Both columns start from the same y0, and y moves only at the end, so the height of one column
// never shifts the other.
void pdfDoc::addressRow() {
  const double y0 = y;
  font("r", muted(), 7);
  cell(ellipsis(v.ReturnLine, 80), "L", 25, y0, 80, lh(7, 1.35));
  const double yr = y0 + lh(7, 1.35) + 0.6;
  line(rule(), 25, yr, 105, yr, 0.2);

  double ya = yr + 2.5;
  const double lineH = lh(10.5, 1.32);
  font("sb", ink(), 10.5);
  for (const auto& l : split(v.Buyer.Name, 80)) {
    cell(l, "L", 25, ya, 80, lineH);
    ya += lineH;
  }
  font("r", ink(), 10.5);
  for (const auto& text : v.Buyer.Lines) {
    for (const auto& l : split(text, 80)) {
      cell(l, "L", 25, ya, 80, lineH);
      ya += lineH;
    }
  }

  double yi = y0;
  if (!v.Info.empty()) {
    const double rowH = lh(8.8, 1.35);
    font("r", muted(), 8.8);
    double kw = 0;
    for (const auto& r : v.Info) kw = std::max(kw, w(clean(r.K)));
    kw += 3;
    font("r", ink(), 8.8);
    double vw = 0;
    for (const auto& r : v.Info) vw = std::max(vw, w(clean(r.V)));
    // Key column plus widest value, held between 62 and 78: a need of 50 gives 62 and x0 = 128, a
    // need of 100 gives 78 and x0 = 112, and long values then wrap in bw - kw.
    const double bw = std::clamp(vw + kw, 62.0, 78.0);
    const double x0 = 190 - bw;
    yi = y0 + 4;
    for (const auto& r : v.Info) {
      font("r", muted(), 8.8);
      cell(r.K, "L", x0, yi + 0.25, kw, rowH);
      const double vh = para(r.V, "r", ink(), true, x0 + kw, yi + 0.25, bw - kw, 8.8, 1.35, "L");
      yi += 0.25 + std::max(vh, rowH) + 0.25;
    }
  }
  y = std::max({y0 + 45, ya, yi});
}

void pdfDoc::subject() {
  y += 6;
  y += para(v.Subject, "b", ink(), true, 25, y, 165, 13, 1.35, "L") + 3;
}

void pdfDoc::refs() {
  const auto& rows = v.Refs;
  if (rows.empty()) return;
  const auto wide = [](const render::kv& r) { return render::internal::runeCount(r.V) > kShortRef; };
  // Measure, ensure, draw: pair runs first with false to get the height, because ensure may change
  // y, which the drawing call then reads afresh. With values of 10 and 35 characters the first
  // finds no partner and stands alone on the left.
  for (std::size_t i = 0; i < rows.size();) {
    const render::kv& a = rows[i];
    if (wide(a)) {
      const double h = pair(a.K, a.V, false, 25, y, 165, 8.6);
      ensure(h);
      pair(a.K, a.V, true, 25, y, 165, 8.6);
      y += h + 0.4;
      i += 1;
      continue;
    }
    const render::kv* b = i + 1 < rows.size() && !wide(rows[i + 1]) ? &rows[i + 1] : nullptr;
    double h = pair(a.K, a.V, false, 25, y, 78.5, 8.6);
    if (b != nullptr) h = std::max(h, pair(b->K, b->V, false, 111.5, y, 78.5, 8.6));
    ensure(h);
    pair(a.K, a.V, true, 25, y, 78.5, 8.6);
    if (b != nullptr) pair(b->K, b->V, true, 111.5, y, 78.5, 8.6);
    y += h + 0.4;
    i += b != nullptr ? 2 : 1;
  }
  y += 3;
}

void pdfDoc::notes() {
  for (const auto& note : v.Notes) {
    const double h = para(note, "r", ink(), false, 25, y, 165, 9.5, 1.35, "L");
    // A note of up to three lines has to fit whole; a longer one needs room for three, and
    // flowPara carries the rest over.
    ensure(std::min(h, 3 * lh(9.5, 1.35)));
    flowPara(note, "r", ink(), 25, 165, 9.5, 1.35);
    y += 2;
  }
}

}  // namespace blv::pdfexport
