/*
 * Turns two documents into rows of matched and unmatched articles with their differences. Compare
 * puts the two into flow order, describes each side, fixes the mode and adds the document-wide
 * notes; collect then sums each document's lines per key, and Builder makes the rows from these
 * sums. The steps share one Result: addNotes may clear the Prices flag set by setMode, and Builder
 * reads that flag and the side kinds, so the rows have to come last.
 */
#include "compare/compare.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "codes/codes.h"
#include "compare/internal.h"
#include "i18n/i18n.h"

namespace blv::compare {

namespace internal {

// Reduces text to upper-cased letters and decimal digits, so that "abc-123" and "ABC 123" both
// give "ABC123". Text with neither gives an empty string, which lineKey takes as no article
// number.
std::string Norm(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT moves i on over malformed bytes too and reports them as a negative c, so they are
    // dropped and the loop still ends.
    if (c < 0) continue;
    c = u_toupper(c);
    if (!u_isalpha(c) && u_charType(c) != U_DECIMAL_DIGIT_NUMBER) continue;
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace internal

namespace {

using internal::Norm;
using model::Dec;
using model::Kind;

// Position in the business flow; documents of another kind stand with quotations.
int rank(Kind k) {
  switch (k) {
    case Kind::DespatchAdvice: return 1;
    case Kind::Invoice: return 2;
    case Kind::CreditNote: return 3;
    case Kind::Quotation:
    case Kind::Other: break;
  }
  return 0;
}

std::string fmtQty(const i18n::Lang& l, const Dec& d) {
  return d.IsSet() ? l.Num(d.Trimmed().FormatDE(-1)) : std::string();
}

std::string fmtMoney(const i18n::Lang& l, const Dec& d) {
  return d.IsSet() ? l.Num(d.FormatDE(2)) : std::string();
}

std::string unitName(const i18n::Lang& l, std::string_view code) { return l.S(codes::Unit(code)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

Side side(const i18n::Lang& l, const model::Document& d) {
  Side s;
  s.Kind = l.S(model::Title(d.Kind));
  // Number and seller name the document in the report's title and headings.
  s.Number = StripBidiControls(d.Number);
  std::string title = s.Kind + " " + s.Number;
  if (d.IssueDate.IsSet()) {
    // With an empty number the title ends in a space, which has to go before the date is added.
    title = l.T("%s vom %s", {TrimSpace(title), l.Date(d.IssueDate.Time(), d.IssueDate.Offset())});
  }
  s.Title = std::string(TrimSpace(title));
  s.Seller = StripBidiControls(d.Seller.Name);
  s.OrderRef = d.OrderRef;
  s.Currency = d.Currency;
  // The line total stands in only when the total without tax is unset; a total of zero is still
  // shown.
  s.Net = fmtMoney(l, d.Totals.TaxExclusive.IsSet() ? d.Totals.TaxExclusive : d.Totals.LineTotal);

  std::vector<std::string> info;
  if (!s.Seller.empty()) info.push_back(s.Seller);
  if (!s.OrderRef.empty()) info.push_back(l.T("Bestellung %s", {s.OrderRef}));
  if (!s.Net.empty()) info.push_back(std::string(TrimSpace(l.T("netto %s", {s.Net + " " + s.Currency}))));
  s.Info = join(info, " \u00B7 ");
  return s;
}

// The lines of one document gathered per line key.
struct Agg {
  std::string Key;
  std::string ItemID;  // article number shown
  std::string Name;
  std::string Unit;  // unit code as read
  Dec Qty;
  Dec Net;
  Dec Price;  // per one unit of quantity
};

struct LineKey {
  std::string Key;
  std::string ItemID;
};

// "id:" and the first article number (seller's, standard, buyer's) that normalises to something;
// else "name:" and the normalised name.
LineKey lineKey(const model::Line& ln) {
  // The key uses the normalised number but ItemID keeps the spelling read. A number such as "--"
  // normalises to nothing and falls through to the next one. The prefixes keep a number from
  // meeting an equal name.
  for (const std::string* id : {&ln.SellerItemID, &ln.StandardItemID, &ln.BuyerItemID}) {
    std::string n = Norm(*id);
    if (!n.empty()) return {"id:" + n, *id};
  }
  return {"name:" + Norm(ln.Name), {}};
}

std::vector<Agg> collect(const model::Document& d) {
  static const Dec one = model::MustDec("1");
  std::vector<Agg> out;
  std::unordered_map<std::string, std::size_t> at;
  for (const model::Line* ln : d.AllLines()) {
    // A group line without a quantity is left out even if it has a net amount, as its sub-lines
    // are visited themselves and would be counted beside it.
    bool heading = !ln->Sub.empty() && !ln->Quantity.IsSet();
    bool textOnly = !ln->Quantity.IsSet() && !ln->NetAmount.IsSet();
    if (heading || textOnly) continue;

    LineKey k = lineKey(*ln);
    // out.size() is the index the new entry gets in the push_back below, so the map and the vector
    // stay in step and out keeps the order of first appearance.
    auto [it, fresh] = at.try_emplace(k.Key, out.size());
    if (fresh) out.push_back(Agg{k.Key, k.ItemID, ln->Name, ln->Unit, {}, {}, {}});
    Agg& a = out[it->second];
    a.Qty = a.Qty.Add(ln->Quantity);
    a.Net = a.Net.Add(ln->NetAmount);
    // The first price set for the article counts. It is brought to one unit: 250.00 per 100
    // becomes 2.5. An unset, zero or negative base leaves the price as read.
    if (!a.Price.IsSet() && ln->Price.IsSet()) {
      const Dec& base = ln->PriceBaseQty;
      bool perBase = base.IsSet() && base.Sign() > 0 && base.Cmp(one) != 0;
      a.Price = perBase ? ln->Price.DivRound(base, 6) : ln->Price;
    }
  }
  return out;
}

struct Builder {
  const i18n::Lang& l;
  Result& r;

  Row matched(const Agg& a, const Agg& b) const {
    // The limit is inclusive: 1.004 and 1.009 count as equal although they show as 1,00 and 1,01,
    // while 1.000 and 1.006 differ.
    static const Dec tolerance = model::MustDec("0.005");
    Row row;
    row.Key = a.Key;
    row.ItemID = a.ItemID.empty() ? b.ItemID : a.ItemID;
    row.Name = a.Name;
    row.Unit = unitName(l, a.Unit);
    row.QtyA = fmtQty(l, a.Qty);
    row.QtyB = fmtQty(l, b.Qty);
    row.PriceA = fmtMoney(l, a.Price);
    row.PriceB = fmtMoney(l, b.Price);
    row.NetA = fmtMoney(l, a.Net);
    row.NetB = fmtMoney(l, b.Net);

    // A value missing on either side is no difference. Net amounts are shown but do not affect the
    // status.
    bool qtyDiff = a.Qty.IsSet() && b.Qty.IsSet() && a.Qty.Cmp(b.Qty) != 0;
    bool priceDiff = r.Prices && a.Price.IsSet() && b.Price.IsSet() && !a.Price.AbsDiffLE(b.Price, tolerance);
    row.Status = qtyDiff && priceDiff ? "menge-preis" : qtyDiff ? "menge" : priceDiff ? "preis" : "ok";

    std::vector<std::string> note;
    if (qtyDiff) {
      // B minus A, so 10 against 8 gives −2. Only the plus sign is added here; a negative number
      // is formatted with its own sign.
      Dec diff = b.Qty.Sub(a.Qty);
      note.push_back(l.T("Menge %s", {(diff.Sign() >= 0 ? "+" : "") + fmtQty(l, diff)}));
    }
    if (priceDiff) note.push_back(l.T("Preis %s → %s", {row.PriceA, row.PriceB}));
    // Compares the codes as read and leaves the status alone, so the row can be "ok" and still
    // carry this note.
    if (!a.Unit.empty() && !b.Unit.empty() && a.Unit != b.Unit) {
      note.push_back(l.T("Einheit %s / %s", {unitName(l, a.Unit), unitName(l, b.Unit)}));
    }
    row.Note = join(note, ", ");
    return row;
  }

  // The row of an article found only in A (fromA) or only in B; the other side stays empty.
  Row unmatched(const Agg& x, bool fromA) const {
    Row row;
    row.Key = x.Key;
    row.ItemID = x.ItemID;
    row.Name = x.Name;
    row.Unit = unitName(l, x.Unit);
    (fromA ? row.QtyA : row.QtyB) = fmtQty(l, x.Qty);
    (fromA ? row.PriceA : row.PriceB) = fmtMoney(l, x.Price);
    (fromA ? row.NetA : row.NetB) = fmtMoney(l, x.Net);
    row.Status = fromA ? "nur-a" : "nur-b";
    row.Note = fromA ? l.T("fehlt in %s", {r.B.Kind}) : l.T("nicht in %s", {r.A.Kind});
    return row;
  }
};

void setMode(const i18n::Lang& l, Kind a, Kind b, Result& r) {
  const bool aDesp = a == Kind::DespatchAdvice, bDesp = b == Kind::DespatchAdvice;
  // Expects a and b in flow order: an invoice given before a despatch advice would end up as
  // "allgemein". Prices keeps its default of false in both modes with a despatch advice.
  if (aDesp && !bDesp) {
    r.Mode = "lieferung";
    r.Heading = l.S("Gelieferte gegen berechnete Mengen");
  } else if (a == Kind::Quotation && !bDesp) {
    r.Mode = "angebot";
    r.Heading = l.S("Angebotene gegen berechnete Preise und Mengen");
    r.Prices = true;
  } else if (aDesp || bDesp) {
    r.Mode = "allgemein";
    r.Heading = l.S("Mengen beider Belege");
  } else {
    r.Mode = "rechnung";
    r.Heading = l.S("Positionen beider Belege");
    r.Prices = true;
  }
}

void addNotes(const i18n::Lang& l, const model::Document& a, const model::Document& b, Result& r) {
  // Both name and VAT ID must differ, so two documents without VAT IDs bring no note however their
  // names read.
  if (Norm(a.Seller.Name) != Norm(b.Seller.Name) && Norm(a.Seller.VATID) != Norm(b.Seller.VATID)) {
    r.Notes.push_back(l.T("Die Belege stammen von verschiedenen Absendern (%s / %s).", {a.Seller.Name, b.Seller.Name}));
  }
  if (!a.OrderRef.empty() && !b.OrderRef.empty() && Norm(a.OrderRef) != Norm(b.OrderRef)) {
    r.Notes.push_back(l.T("Unterschiedliche Bestellnummern: %s / %s.", {a.OrderRef, b.OrderRef}));
  }
  // Has to run after setMode and before the rows are built, because clearing Prices stops matched
  // from reporting price differences.
  if (r.Prices && !a.Currency.empty() && !b.Currency.empty() && a.Currency != b.Currency) {
    r.Notes.push_back(l.T("Unterschiedliche Währungen: %s / %s – Preise sind nicht vergleichbar.", {a.Currency, b.Currency}));
    r.Prices = false;
  }
}

}  // namespace

Result Compare(const model::Document& first, const model::Document& second) {
  const i18n::Lang& l = i18n::UI();
  // The strict comparison keeps the order given by the caller when both kinds rank alike.
  bool swap = rank(second.Kind) < rank(first.Kind);
  const model::Document& a = swap ? second : first;
  const model::Document& b = swap ? first : second;

  Result r;
  r.A = side(l, a);
  r.B = side(l, b);
  setMode(l, a.Kind, b.Kind, r);
  addNotes(l, a, b, r);

  std::vector<Agg> aggA = collect(a), aggB = collect(b);
  std::unordered_map<std::string, std::size_t> inB;
  for (std::size_t i = 0; i < aggB.size(); ++i) inB.emplace(aggB[i].Key, i);

  // An A article with a number may meet a B article known only by the same name.
  for (const Agg& x : aggA) {
    // Gives the B entry the key of the A article, so the row loop below finds it by that key.
    // Erasing the name key lets only one A article take the entry. An empty name is skipped, or
    // articles without a usable name would match each other.
    if (inB.contains(x.Key)) continue;
    std::string name = Norm(x.Name);
    if (name.empty()) continue;
    auto it = inB.find("name:" + name);
    if (it == inB.end()) continue;
    std::size_t idx = it->second;
    inB.erase(it);
    inB.emplace(x.Key, idx);
  }

  Builder build{l, r};
  std::vector<bool> used(aggB.size(), false);
  for (const Agg& x : aggA) {
    auto it = inB.find(x.Key);
    if (it == inB.end()) {
      r.Rows.push_back(build.unmatched(x, true));
      continue;
    }
    used[it->second] = true;
    r.Rows.push_back(build.matched(x, aggB[it->second]));
  }
  // Articles left over in B follow after all rows of A, in the order of B.
  for (std::size_t i = 0; i < aggB.size(); ++i) {
    if (!used[i]) r.Rows.push_back(build.unmatched(aggB[i], false));
  }
  for (const Row& row : r.Rows) {
    if (row.Status != "ok") ++r.Issues;
  }
  return r;
}

}  // namespace blv::compare
