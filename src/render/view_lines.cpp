// Line rows of the view: the document's line tree as a flat, depth-first list of table rows.
#include "base/text.h"
#include "codes/codes.h"
#include "render/view.h"

namespace blv::render {

namespace {

// The limit itself still fits: an ID of six code points stays the position, one of seven makes
// longLineIDs return true.
constexpr std::size_t kLongLineID = 6;

const model::Dec& One() {
  static const model::Dec one = model::MustDec("1");
  return one;
}

using internal::joined;

bool Present(std::string_view s) { return !internal::blank(s); }

// True when the line's reference names the id of an attachment that is linked to the line.
bool LinkedDocument(const model::LabeledValue& r, const model::Line& line, const model::Document& doc) {
  // The label is compared in its untranslated German form, so this test must run before locLabel.
  // Key and ID have to match on the same attachment.
  if (r.Label != "Dokument") return false;
  for (const auto& key : line.AttachmentKeys) {
    for (const auto& a : doc.Attachments) {
      if (a.Key == key && a.ID == r.Value) return true;
    }
  }
  return false;
}

// A unit price with two decimals, or with all its significant decimals when it has more: a price of
// 0.082 must not read 0,08.
std::string UnitPrice(const i18n::Lang& l, const model::Dec& d) {
  // Trimmed drops trailing zeros before the count: 10.5000 has one significant decimal and prints
  // as 10,50, while 0.0820 has three and prints as 0,082.
  return d.IsSet() && d.Trimmed().Scale() > 2 ? num(l, d, -1) : money(l, d);
}

// A stated reason wins over the text for the code. The sign follows the charge flag, so a freight
// charge of 3 at 10 percent reads "Frachtkosten 10 %: +3,00".
std::string AllowanceDetail(const i18n::Lang& l, const model::AllowanceCharge& a) {
  std::string s = Present(a.Reason) ? a.Reason : l.S(codes::AllowanceReason(a.ReasonCode, a.Charge));
  if (a.Percent.IsSet()) s += " " + pct(l, a.Percent);
  if (a.Amount.IsSet()) s += std::string(": ") + (a.Charge ? "+" : "−") + money(l, a.Amount);
  return s;
}

// Reads Name, Unit and Backorder from the row, so addLines must fill these first. The order of the
// blocks is the order of the detail texts shown.
void AddDetails(const view& v, const model::Line& line, const model::Document& doc, lineView& row) {
  const i18n::Lang& l = *v.L;
  auto& d = row.Details;
  if (v.seq && !line.ID.empty()) d.push_back(l.T("Positions-ID: %s", {line.ID}));
  // For a blank name the description has already become row.Name and must not appear twice.
  if (!line.Description.empty() && line.Description != row.Name) d.push_back(line.Description);
  d.insert(d.end(), line.Notes.begin(), line.Notes.end());
  if (line.Period.IsSet()) d.push_back(l.T("Zeitraum: %s", {period(l, line.Period.Start, line.Period.End)}));

  std::vector<std::string> parts;
  // Without a seller number the buyer's number is already the row's ItemID, so it is listed here
  // only beside one.
  if (Present(line.SellerItemID) && Present(line.BuyerItemID)) {
    parts.push_back(l.T("Ihre Art.-Nr. %s", {line.BuyerItemID}));
  }
  if (Present(line.StandardItemID)) parts.push_back("GTIN/ID " + line.StandardItemID);
  if (!parts.empty()) d.push_back(joined(parts, " · "));

  // The vector is reused for the next group; without the clear the item numbers would show up
  // again here.
  parts.clear();
  if (Present(line.OrderLineRef)) parts.push_back(l.T("Bestellposition %s", {line.OrderLineRef}));
  if (Present(line.AccountingRef)) parts.push_back(l.T("Kostenstelle/Konto %s", {line.AccountingRef}));
  if (Present(line.ObjectID)) parts.push_back(l.T("Objekt %s", {line.ObjectID}));
  for (const auto& r : line.References) {
    if (LinkedDocument(r, line, doc)) continue;
    parts.push_back(locLabel(l, r.Label) + " " + locValue(l, r.Value));
  }
  if (!parts.empty()) d.push_back(joined(parts, " · "));

  parts.clear();
  for (const auto& a : line.Attributes) {
    parts.push_back(a.Label.empty() ? locValue(l, a.Value) : locLabel(l, a.Label) + ": " + locValue(l, a.Value));
  }
  if (!line.Classifications.empty()) parts.push_back(l.T("Klassifikation: %s", {joined(line.Classifications, ", ")}));
  if (Present(line.OriginCountry)) {
    parts.push_back(l.T("Herkunft: %s", {l.S(codes::Country(internal::upper(line.OriginCountry)))}));
  }
  if (!parts.empty()) d.push_back(joined(parts, " · "));

  if (!line.Lots.empty()) d.push_back(l.T("Charge: %s", {joined(line.Lots, ", ")}));
  if (!line.Serials.empty()) d.push_back(l.T("Seriennr.: %s", {joined(line.Serials, ", ")}));
  if (!row.Backorder.empty()) {
    std::string s = l.T("Rückstand: %s", {row.Unit.empty() ? row.Backorder : row.Backorder + " " + row.Unit});
    if (Present(line.BackorderReason)) s += " – " + line.BackorderReason;
    d.push_back(std::move(s));
  }
  if (line.GrossPrice.IsSet() && line.Price.IsSet() && line.GrossPrice.Cmp(line.Price) != 0) {
    d.push_back(l.T("Listenpreis %s", {UnitPrice(l, line.GrossPrice)}));
  }
  for (const auto& a : line.Allowances) d.push_back(AllowanceDetail(l, a));
  if (!line.TaxCategory.empty() && line.TaxCategory != "S") {
    d.push_back(l.T("Steuer: %s", {l.S(codes::TaxCategory(line.TaxCategory))}));
  }
}

}  // namespace

bool longLineIDs(const std::vector<model::Line>& lines) {
  for (const auto& line : lines) {
    if (internal::runeCount(line.ID) > kLongLineID || longLineIDs(line.Sub)) return true;
  }
  return false;
}

// Needs v.L, v.seq and v.HasPrices set beforehand. pos is the path through the tree, such as 2.1,
// and is carried down even where a row shows its own ID.
void addLines(view& v, const model::Line& line, int32_t depth, const std::string& pos, const model::Document& doc) {
  const i18n::Lang& l = *v.L;
  lineView row;
  row.Pos = v.seq || line.ID.empty() ? pos : line.ID;
  // Should an ID occur twice, the later line in depth-first order replaces the earlier entry.
  if (!line.ID.empty()) v.posOf[line.ID] = row.Pos;

  row.LineID = line.ID;
  row.ItemID = firstNonEmpty({line.SellerItemID, line.BuyerItemID});
  row.Name = firstNonEmpty({line.Name, line.Description});
  row.Qty = num(l, line.Quantity, -1);
  row.Unit = l.S(codes::Unit(line.Unit));
  row.Depth = depth;
  row.Attach = line.AttachmentKeys;
  row.Optional = line.Optional;
  if (v.HasPrices) {
    row.Price = UnitPrice(l, line.Price);
    // A price of 1.255 per 100 reads "1,255 / 100"; a base quantity of 1.00 equals 1 and adds
    // nothing.
    if (!row.Price.empty() && line.PriceBaseQty.IsSet() && line.PriceBaseQty.Cmp(One()) != 0) {
      row.Price += " / " + num(l, line.PriceBaseQty, -1);
    }
    row.Tax = pct(l, line.TaxPercent);
    row.Net = money(l, line.NetAmount);
    // Sub lines keep their zero, so summing NetCents counts a group of 100,00 with a part of 24,69
    // as 10000, not 12469.
    if (depth == 0) row.NetCents = cents(line.NetAmount);
  }
  if (line.BackorderQty.Sign() != 0) row.Backorder = num(l, line.BackorderQty, -1);
  AddDetails(v, line, doc, row);
  // The parent goes in before its children, which gives the depth-first order; row is moved from
  // and must not be read afterwards.
  v.Lines.push_back(std::move(row));

  for (std::size_t j = 0; j < line.Sub.size(); ++j) {
    addLines(v, line.Sub[j], depth + 1, pos + "." + std::to_string(j + 1), doc);
  }
}

}  // namespace blv::render
