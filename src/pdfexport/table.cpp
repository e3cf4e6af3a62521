// The line table with its head, item rows, carry rows, and the allowance rows under it.
#include <algorithm>
#include <limits>

#include "pdfexport/internal.h"

namespace blv::pdfexport {

namespace {

// The heights are fixed sums: kCarryH is kNameH + 2.4 and kAttachRowH is kDetailH + 0.3, so a
// changed text height has to be followed in the row built on it.
constexpr double kHeadH = 6.200752;
constexpr double kNameH = 4.52466;
constexpr double kItemIDH = 3.852576;
constexpr double kDetailH = 3.905496;
constexpr double kAttachRowH = 4.205496;
constexpr double kCarryH = 6.92466;
constexpr double kAllowanceH = 5.08652;
// Deeper sub-lines are indented like this depth, so the name keeps a usable width.
constexpr int32_t kMaxIndentDepth = 9;

// Shared by layoutItem and drawItem so that names wrap at the width they are drawn in. Depth 2
// gives 8 mm, depth 9 and deeper give 36 mm, and a negative depth gives 0.
double Indent(const render::lineView& ln) {
  return 4.0 * std::clamp(ln.Depth, int32_t{0}, kMaxIndentDepth);
}

int64_t AddSaturating(int64_t a, int64_t b) {
  int64_t out = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

std::string AttachText(const render::view& v, const std::string& key) { return v.Lbl.Attachment + " " + key; }

}  // namespace

std::vector<col> pdfDoc::columns() {
  // w() measures in the current font, so this must be the font in which drawItem sets the position
  // text.
  font("r", ink(), 9.5);
  double pw = 0;
  for (const auto& l : v.Lines) pw = std::max(pw, w(clean(l.Pos)));
  // Room for the widest position plus padding, held between 9 and 18 mm. drawItem shortens a
  // position that is still too wide.
  pw = std::clamp(pw + 2.9, 9.0, 18.0);
  std::vector<col> cols;
  if (v.HasPrices) {
    std::string total = v.Lbl.Total;
    if (!v.Currency.empty()) total += " (" + v.Currency + ")";
    // The order is a contract: layoutItem and drawItem take columns 0 to 2 by index, and drawItem
    // pairs quantity, unit, price, tax and net with the columns from 3 on.
    cols = {{v.Lbl.Pos, pw, "L"},  {v.Lbl.ItemID, 19, "L"}, {v.Lbl.Name, 0, "L"}, {v.Lbl.Qty, 14, "R"},
            {v.Lbl.Unit, 13, "L"}, {v.Lbl.Price, 21, "R"},  {v.Lbl.Tax, 11, "R"}, {total, 24, "R"}};
  } else {
    cols = {{v.Lbl.Pos, pw, "L"}, {v.Lbl.ItemID, 21, "L"}, {v.Lbl.Name, 0, "L"}, {v.Lbl.Qty, 16, "R"},
            {v.Lbl.Unit, 15, "L"}};
  }
  double sum = 0;
  for (const auto& c : cols) sum += c.w;
  for (auto& c : cols) {
    // Width 0 marks the name column, which takes what the others leave of 165 mm. With prices and
    // a 9 mm position column that is 165 - 111 = 54 mm.
    if (c.w == 0) c.w = 165 - sum;
  }
  return cols;
}

void pdfDoc::tableHead(const std::vector<col>& cols) {
  if (color) fillRect({238, 240, 242}, 25, y, 165, kHeadH);
  font("sb", ink(), 8.4);
  double x = 25;
  for (const auto& c : cols) {
    cell(c.title, c.align, x + 1.2, y + 1.2, c.w - 2.4, lh(8.4, 1.35));
    x += c.w;
  }
  y += kHeadH;
  line(ink(), 25, y, 190, y, 0.4);
}

// Measures one item without drawing it or moving y, so lineTable can decide on a page break first.
// Each split runs under the font that drawItem later uses; a different font there would make the
// lines miss their width.
itemLayout pdfDoc::layoutItem(const std::vector<col>& cols, const render::lineView& ln) {
  itemLayout it;
  const double c0 = cols[0].w, c1 = cols[1].w, c2 = cols[2].w;
  std::string name = ln.Name;
  if (ln.Optional) name += " " + v.Lbl.Optional;
  font(ln.Depth < 1 ? "sb" : "r", ink(), 9.5);
  it.name = split(name, c2 - 2.4 - Indent(ln));

  font("r", ink(), 8.4);
  it.ids = split(ln.ItemID, c1 - 2.4);
  // Further lines of the item number are dropped without an ellipsis.
  if (it.ids.size() > 2) it.ids.resize(2);

  const double detailW = 165 - c0 - c1 - 2.4;
  double detailH = 0;
  font("r", muted(), 8.2);
  for (const auto& d : ln.Details) {
    it.groups.push_back(split(d, detailW));
    detailH += 0.3 + static_cast<double>(it.groups.back().size()) * kDetailH;
  }
  if (!ln.Attach.empty()) {
    // References that do not fit beside each other continue on further rows.
    it.groups.emplace_back();
    font("r", accent(), 8.2);
    double x = 0;
    for (std::size_t k = 0; k < ln.Attach.size(); ++k) {
      const double tw = w(clean(AttachText(v, ln.Attach[k])));
      // The x > 0 test keeps a reference wider than the whole row from leaving an empty row before
      // it. The 3 mm gap after a reference does not count against the fit.
      if (it.attRows.empty() || (x > 0 && x + tw > detailW)) {
        it.attRows.emplace_back();
        x = 0;
      }
      it.attRows.back().push_back(k);
      x += tw + 3;
    }
    detailH += static_cast<double>(it.attRows.size()) * kAttachRowH;
  }
  // One millimetre above the name and one below: a one-line name with nothing else gives 1 +
  // 4.52466 + 1 = 6.52466 mm.
  it.h = 1 + static_cast<double>(it.name.size()) * kNameH + 1 + detailH;
  // A two-line item number must not run into the next row.
  it.h = std::max(it.h, 2.3 + static_cast<double>(it.ids.size()) * kItemIDH);
  return it;
}

// Draws at y without checking for room; lineTable has done that. The parts are placed from y1 and
// yd, and y itself moves only at the end, by the measured height.
void pdfDoc::drawItem(const render::lineView& ln, const std::vector<col>& cols, const itemLayout& it) {
  const double y1 = y + 1;
  const double c0 = cols[0].w, c1 = cols[1].w, c2 = cols[2].w;

  font("r", ink(), 9.5);
  cell(ellipsis(ln.Pos, c0 - 1.2), "L", 26.2, y1, c0 - 2.4, kNameH);

  font("r", ink(), 8.4);
  for (std::size_t i = 0; i < it.ids.size(); ++i) {
    cell(it.ids[i], "L", 25 + c0 + 1.2, y1 + 0.3 + static_cast<double>(i) * kItemIDH, c1 - 2.4, kItemIDH);
  }

  const double indent = Indent(ln);
  font(ln.Depth < 1 ? "sb" : "r", ink(), 9.5);
  for (std::size_t i = 0; i < it.name.size(); ++i) {
    cell(it.name[i], "L", 25 + c0 + c1 + 1.2 + indent, y1 + static_cast<double>(i) * kNameH, c2 - 2.4 - indent,
         kNameH);
  }

  // Pointers rather than copies, so the net amount is recognised below by its address even when
  // the price has the same text.
  std::vector<const std::string*> values = {&ln.Qty, &ln.Unit};
  if (v.HasPrices) values.insert(values.end(), {&ln.Price, &ln.Tax, &ln.Net});
  double x = 25 + c0 + c1 + c2;
  for (std::size_t k = 0; k < values.size() && 3 + k < cols.size(); ++k) {
    const col& c = cols[3 + k];
    const bool struck = ln.Optional && values[k] == &ln.Net;
    font("r", struck ? muted() : ink(), 9.5);
    const std::string t = ellipsis(*values[k], c.w - 1.2);
    cell(t, c.align, x + 1.2, y1, c.w - 2.4, kNameH);
    if (struck && !t.empty()) {
      // The amount is right-aligned, so the stroke runs back from the cell's inner right edge by
      // the width of the shortened text.
      const double ys = y1 + 0.55 * kNameH;
      line(muted(), x + c.w - 1.2 - w(t), ys, x + c.w - 1.2, ys, 0.2);
    }
    x += c.w;
  }

  double yd = y1 + static_cast<double>(it.name.size()) * kNameH;
  const double xd = 25 + c0 + c1 + 1.2;
  const double detailW = 165 - c0 - c1 - 2.4;
  for (const auto& group : it.groups) {
    if (!group.empty()) {
      font("r", muted(), 8.2);
      for (const auto& l : group) {
        cell(l, "L", xd, yd, detailW, kDetailH);
        yd += kDetailH;
      }
      yd += 0.3;
      continue;
    }
    font("r", accent(), 8.2);
    for (const auto& row : it.attRows) {
      double xa = xd;
      for (std::size_t k : row) {
        const std::string& key = ln.Attach[k];
        const std::string text = AttachText(v, key);
        const double tw = w(clean(text));
        cell(text, "L", xa, yd, tw, kDetailH);
        // A key without an entry in attLinks is still printed and underlined, just not clickable.
        if (auto l = attLinks.find(key); l != attLinks.end()) addLink(xa, yd, tw, kDetailH, l->second);
        line(accent(), xa, yd + kDetailH - 0.6, xa + tw, yd + kDetailH - 0.6, 0.15);
        xa += tw + 3;
      }
      yd += kAttachRowH;
    }
  }

  y += it.h;
  line(rule(), 25, y, 190, y, 0.2);
}

// Sets the sum so far at the foot of a page (incoming false, rule above) or under the repeated
// head (incoming true, rule below). The amount ends at 25 + 163.8 = 188.8, in line with the net
// column.
void pdfDoc::carryRow(std::string_view label, int64_t cents, bool incoming) {
  if (!incoming) line(rule(), 25, y, 190, y, 0.3);
  font("i", muted(), 9.5);
  cell(label, "L", 26.2, y + 1.2, 135, kNameH);
  font("sb", ink(), 9.5);
  cell(L().Num(formatCents(cents)), "R", 25, y + 1.2, 163.8, kNameH);
  y += kCarryH;
  if (incoming) line(rule(), 25, y, 190, y, 0.3);
}

void pdfDoc::lineTable() {
  if (v.Lines.empty()) return;
  const std::vector<col> cols = columns();
  const double reserve = v.Carry ? kCarryH : 0;
  // Laid out ahead of the loop because the head may only be set where the first item, and the
  // carry reserve if there is one, fits below it. The loop then moves this layout instead of
  // measuring again.
  itemLayout first = layoutItem(cols, v.Lines.front());
  const double y0 = y;
  y = y0 + 1;
  if (bottom < y0 + 1 + kHeadH + first.h + reserve) newPage();
  tableHead(cols);

  int64_t sum = 0;
  int onPage = 0;
  for (std::size_t i = 0; i < v.Lines.size(); ++i) {
    const render::lineView& ln = v.Lines[i];
    const itemLayout it = i == 0 ? std::move(first) : layoutItem(cols, ln);
    const bool last = i + 1 == v.Lines.size();
    // No carry row follows the last item, so it may use the space held back for one.
    const double limit = bottom - (v.Carry && !last ? reserve : 0);
    // Without the onPage test, an item taller than a page would leave behind a page with nothing
    // but a head.
    if (limit < y + it.h && onPage > 0) {
      // Taken before newPage, since the incoming row names the page just left.
      const int p = page;
      if (v.Carry) carryRow(v.Lbl.Carry, sum, false);
      newPage();
      tableHead(cols);
      if (v.Carry) carryRow(L().T("Übertrag von Seite %s", {std::to_string(p)}), sum, true);
      onPage = 0;
    }
    drawItem(ln, cols, it);
    onPage += 1;
    // Added only after drawing, so a break before an item carries just the items already set.
    sum = AddSaturating(sum, ln.NetCents);
  }
  y += 2;
}

void pdfDoc::allowances() {
  if (v.Allowances.empty()) return;
  font("r", ink(), 9);
  double kw = 0, vw = 0;
  for (const auto& r : v.Allowances) {
    kw = std::max(kw, w(clean(r.K)));
    vw = std::max(vw, w(clean(r.V)));
  }
  // Labels get their widest width, but at least 10 mm of the 165 stay free beside the widest
  // amount. For amounts 15 mm wide the limit is 140 mm.
  const double lw = std::min(kw, 165 - vw - 10);
  const double xv = 190 - lw - vw - 4.4;
  for (const auto& r : v.Allowances) {
    ensure(kAllowanceH);
    font("r", ink(), 9);
    cell(ellipsis(r.K, lw), "L", xv + 1.2, y + 0.4, lw, kAllowanceH);
    // The cell starts with the label and ends at xv + lw + vw + 3.2 = 188.8, so the amounts align
    // with the net column above.
    cell(r.V, "R", xv, y + 0.4, lw + vw + 3.2, kAllowanceH);
    y += kAllowanceH;
  }
}

}  // namespace blv::pdfexport
