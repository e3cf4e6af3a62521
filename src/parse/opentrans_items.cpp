/*
 * Turns one openTRANS item element into a model line, and the finished lines plus the summary into
 * VAT groups and totals. otItem hands the same line to one helper per child element; each fills
 * its own fields, and a few depend on fields set earlier, so the order of the calls matters.
 * Attachments go to the document rather than the line and point back to it by line id. otTotals
 * works on doc.Lines, so it has to run after the items have been appended. Values read through the
 * mapper without being stored are read so that they count as read.
 */
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "i18n/i18n.h"
#include "parse/internal.h"
#include "parse/opentrans.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Node;

namespace {

// Built on the first call and shared from then on: percentOf multiplies by it, otTotals divides by
// it.
const model::Dec& hundred() {
  static const model::Dec h = model::MustDec("100");
  return h;
}

// A TAX rate, a fraction of one, as the percentage the model holds (0.19 → 19).
model::Dec percentOf(const model::Dec& rate) { return rate.Mul(hundred()).Trimmed(); }

// Attributes reuse the reference form of label and value; the last argument of addRef stays empty
// for them.
void addAttr(model::Line& line, std::string_view label, std::string_view value) {
  addRef(line.Attributes, label, value, "");
}

// Without a PRODUCT_ID the line keeps its empty identifiers and name. Fields set here are not
// touched by the later helpers, except that Attributes keeps growing in call order: manufacturer,
// features, components, logistics.
void readProduct(mapper& m, Node* pid, model::Line& line) {
  if (pid == nullptr) return;
  line.SellerItemID = m.str(pid, "SUPPLIER_PID");
  line.BuyerItemID = m.str(pid, "BUYER_PID");
  for (Node* n : All(pid, "INTERNATIONAL_PID")) {
    std::string id = m.str(n, "");
    // The first identifier that yields any text is kept, with its type behind it: id "123" of type
    // "ean" becomes "123 (GTIN)". The text of later ones is still read but does not replace it.
    if (line.StandardItemID.empty()) {
      line.StandardItemID = joinNonEmpty(" ", {id, typeHint(m.attr(n, "type"))});
    }
  }
  line.Name = m.str(pid, "DESCRIPTION_SHORT");
  line.Description = m.str(pid, "DESCRIPTION_LONG");
  std::string lot = m.str(pid, "LOT_NUMBER");
  if (!lot.empty()) line.Lots.push_back(std::move(lot));
  for (Node* n : All(pid, "SERIAL_NUMBER")) line.Serials.push_back(m.str(n, ""));
  if (Node* maker = Child(pid, "MANUFACTURER_INFO")) {
    std::string name = m.str(maker, "MANUFACTURER_NAME"), number = m.str(maker, "MANUFACTURER_PID");
    addAttr(line, MsgKey("Hersteller"), joinNonEmpty(", ", {name, number}));
    m.str(maker, "MANUFACTURER_IDREF");
  }
  m.str(pid, "SUPPLIER_IDREF");
  m.str(pid, "PRODUCT_TYPE");
}

// Each FEATURE: its values joined with ", ", the unit and the details, under the feature's name.
void readFeatures(mapper& m, Node* features, model::Line& line) {
  for (Node* f : All(features, "FEATURE")) {
    std::string name = m.str(f, "FNAME");
    std::string values;
    bool first = true;
    for (Node* v : All(f, "FVALUE")) {
      // The separator depends on the position, not on whether text has been collected. Values
      // "rot" and "blau" with unit "RAL" and details "matt" end up as "rot, blau RAL – matt".
      if (!first) values += ", ";
      values += m.str(v, "");
      first = false;
    }
    std::string unit = m.str(f, "FUNIT");
    std::string details = m.str(f, "FVALUE_DETAILS");
    m.str(f, "FDESCR");
    addAttr(line, name, joinNonEmpty(" – ", {joinNonEmpty(" ", {values, unit}), details}));
  }
}

// Each PRODUCT_COMPONENT as "2 C62 × Schraube (S-1)".
void readComponents(mapper& m, Node* components, model::Line& line) {
  for (Node* c : All(components, "PRODUCT_COMPONENT")) {
    Node* product = Child(c, "PRODUCT_ID");
    std::string quantity = m.dec(c, "QUANTITY", "").FormatDE(-1);
    std::string unit = m.str(c, "ORDER_UNIT");
    std::string name = m.str(product, "DESCRIPTION_SHORT");
    std::string number = m.str(product, "SUPPLIER_PID");
    addAttr(line, MsgKey("Bestandteil"), joinNonEmpty(" ", {quantity, unit, "×", name, "(" + number + ")"}));
    xmlx::MarkUsed(product);
  }
}

// Adds one entry per ALLOW_OR_CHARGE of the price. The percentages here are stored as they stand,
// while the TAX rate read by readLineTax is a fraction and needs percentOf.
void readAllowances(mapper& m, Node* fix, model::Line& line) {
  if (fix == nullptr) return;
  for (Node* n : All(fix, "ALLOW_OR_CHARGE")) {
    model::AllowanceCharge a;
    // Only the exact text "surcharge" makes a charge; any other type is taken as an allowance.
    a.Charge = xmlx::AttrValue(n, "type") == "surcharge";
    std::string name = m.str(n, "ALLOW_OR_CHARGE_NAME");
    std::string type = m.str(n, "ALLOW_OR_CHARGE_TYPE");
    // A stated name wins over the type. With neither, the reason stays empty, because aocType
    // returns an empty type unchanged.
    a.Reason = firstNonEmpty({name, aocType(type)});
    a.Percent = m.dec(n, "ALLOW_OR_CHARGE_VALUE/AOC_PERCENTAGE_FACTOR", "");  // a percentage already
    a.Amount = m.dec(n, "ALLOW_OR_CHARGE_VALUE/AOC_MONETARY_AMOUNT", "");
    m.str(n, "ALLOW_OR_CHARGE_SEQUENCE");
    line.Allowances.push_back(std::move(a));
  }
  // The total stands in for the amount of a single allowance or charge that states none.
  model::Dec total = m.dec(fix, "ALLOW_OR_CHARGES_TOTAL_AMOUNT", "");
  // With two or more entries the total cannot be attributed to one of them, so their amounts stay
  // as read. A single entry with only a percentage and a total of 5.00 gets the amount 5.00; an
  // amount it states itself is kept.
  if (total.IsSet() && line.Allowances.size() == 1 && !line.Allowances.front().Amount.IsSet()) {
    line.Allowances.front().Amount = total;
  }
}

// Sets the rate and category by which otTotals later groups the lines. The line's own TAX_AMOUNT
// is read but not stored, since VAT is taken from the summary or computed per group.
void readLineTax(mapper& m, Node* tax, model::Line& line) {
  if (tax == nullptr) return;
  model::Dec rate = m.dec(tax, "TAX", "");
  // A missing rate leaves TaxPercent unset, which is not the same as a rate of zero: otTotals
  // keeps the two in separate groups.
  if (rate.IsSet()) line.TaxPercent = percentOf(rate);
  line.TaxCategory = taxCategoryOT(m.str(tax, "TAX_CATEGORY"));
  m.str(tax, "TAX_TYPE");
  m.str(tax, "EXEMPTION_REASON");
  m.dec(tax, "TAX_AMOUNT", "");
}

// Price, allowances and tax all hang below the same price element, so an item without one has none
// of them. The net amount is read separately in otItem and does not depend on the price.
void readPrice(mapper& m, Node* price, model::Line& line) {
  if (price == nullptr) return;
  line.Price = m.dec(price, "PRICE_AMOUNT", "");
  line.PriceBaseQty = m.dec(price, "PRICE_QUANTITY", "");
  readAllowances(m, Child(price, "ALLOW_OR_CHARGES_FIX"), line);
  readLineTax(m, Child(price, "TAX_DETAILS_FIX"), line);
  m.str(price, "PRICE_FLAG");
  xmlx::MarkUsed(Child(price, "PRICE_BASE_FIX"));
}

// Delivery date, order, delivery-note and further order references and partial deliveries.
void readReferences(mapper& m, Node* item, model::Line& line) {
  auto& refs = line.References;
  if (Node* when = Child(item, "DELIVERY_DATE")) {
    model::Period p = otDeliveryDate(m, when);
    addRef(refs, MsgKey("Liefertermin"), periodText(p.Start, p.End), "");
  }
  if (Node* order = Child(item, "ORDER_REFERENCE")) {
    std::string id = m.str(order, "ORDER_ID"), pos = m.str(order, "LINE_ITEM_ID");
    // Order "B1" with position "3" gives "B1 / Pos. 3"; if one of the two is missing, the other
    // stands alone without the separator.
    line.OrderLineRef = joinNonEmpty(" / Pos. ", {id, pos});
    m.date(order, "ORDER_DATE", "");
    m.str(order, "ORDER_DESCR");
  }
  if (Node* note = Child(item, "DELIVERY_REFERENCE")) {
    std::string id = m.str(note, "DELIVERY_IDREF"), pos = m.str(note, "LINE_ITEM_ID");
    addRef(refs, MsgKey("Lieferschein"), joinNonEmpty(" / Pos. ", {id, pos}), "");
    m.date(note, "DELIVERY_DATE", "");
  }
  addRef(refs, MsgKey("Lieferantenauftrag"), m.str(item, "SUPPLIER_ORDER_REFERENCE/SUPPLIER_ORDER_ID"), "");
  addRef(refs, MsgKey("Kundenauftrag"), m.str(item, "CUSTOMER_ORDER_REFERENCE/ORDER_ID"), "");
  for (Node* partial : All(Child(item, "PARTIAL_DELIVERY_LIST"), "PARTIAL_DELIVERY")) {
    // Partial deliveries are shown in the unit of the line, so otItem must have set line.Unit
    // before this runs.
    std::string quantity = m.dec(partial, "QUANTITY", "").FormatDE(-1) + " " + line.Unit;
    std::string when;
    if (Node* date = Child(partial, "DELIVERY_DATE")) {
      model::Period p = otDeliveryDate(m, date);
      when = periodText(p.Start, p.End);
    }
    addRef(refs, MsgKey("Teillieferung"), joinNonEmpty(" am ", {quantity, when}), "");
  }
  xmlx::MarkUsed(Child(item, "SHIPMENT_PARTIES_REFERENCE"));
  std::string completed = m.str(item, "DELIVERY_COMPLETED");
  if (!completed.empty()) {
    // A missing DELIVERY_COMPLETED adds no reference. "true" in any case means complete; any other
    // text is shown as a partial delivery.
    addRef(refs, MsgKey("Lieferung"), lower(completed) == "true" ? MsgKey("vollständig") : MsgKey("Teillieferung"),
           "");
  }
}

void readLogistics(mapper& m, Node* logistics, model::Line& line) {
  if (logistics == nullptr) return;
  addAttr(line, MsgKey("Gewicht"), m.dec(logistics, "PRODUCT_DIMENSIONS/WEIGHT", "").FormatDE(-1));
  Node* dims = Child(logistics, "PRODUCT_DIMENSIONS");
  std::string width = m.dec(dims, "WIDTH", "").FormatDE(-1);
  std::string depth = m.dec(dims, "DEPTH", "").FormatDE(-1);
  std::string length = m.dec(dims, "LENGTH", "").FormatDE(-1);
  addAttr(line, MsgKey("Maße (B × T × H)"), joinNonEmpty(" × ", {width, depth, length}));
  for (Node* pkg : All(Child(logistics, "PACKAGE_INFO"), "PACKAGE")) {
    std::string descr = m.str(pkg, "PACKAGE_DESCR"), code = m.str(pkg, "PACKING_UNIT_CODE");
    m.str(pkg, "PACKAGE_ID");
    addAttr(line, MsgKey("Verpackung"), joinNonEmpty(" ", {descr, "(" + code + ")"}));
  }
  addAttr(line, MsgKey("Ursprungsland"), m.str(logistics, "COUNTRY_OF_ORIGIN"));
}

// Compares only the start of the text, ignoring case. otMime stores a match as URI and any other
// source as file name.
bool isWebAddress(std::string_view s) {
  std::string l = lower(s);
  return l.starts_with("http://") || l.starts_with("https://");
}

}  // namespace

std::string taxCategoryOT(std::string_view category) {
  static const std::unordered_map<std::string_view, std::string_view> kCodes = {
      {"standard_rate", "S"}, {"reduced_rate", "S"},   {"zero_rate", "Z"},       {"exempt", "E"},
      {"exemption", "E"},     {"reverse_charge", "AE"}, {"intra_community", "K"}, {"export", "G"},
      {"outside_scope", "O"},
  };
  auto hit = kCodes.find(lower(category));
  // The lookup uses a lower-case copy, but a miss returns the caller's text with its case intact,
  // so a value such as "S" passes through.
  return std::string(hit == kCodes.end() ? category : hit->second);
}

// An empty type gives no hint, so joinNonEmpty in readProduct leaves the bare id. Other types keep
// their spelling: "upc" becomes "(upc)".
std::string typeHint(std::string_view type) {
  if (type.empty()) return {};
  std::string l = lower(type);
  if (l == "gtin" || l == "ean") return "(GTIN)";
  return "(" + std::string(type) + ")";
}

std::string aocType(std::string_view type) {
  static const std::unordered_map<std::string_view, const char*> kReasons = {
      {"rebate", MsgKey("Rabatt")},
      {"discount", MsgKey("Rabatt")},
      {"freight", MsgKey("Fracht")},
      {"shipping", MsgKey("Fracht")},
      {"packing", MsgKey("Verpackung")},
      {"insurance", MsgKey("Versicherung")},
      {"small_order_fee", MsgKey("Mindermengenzuschlag")},
  };
  // The type is looked up exactly as written, case included, unlike in taxCategoryOT.
  auto hit = kReasons.find(type);
  return hit == kReasons.end() ? std::string(type) : std::string(hit->second);
}

std::vector<model::Attachment> otMime(mapper& m, Node* mimeInfo, std::string_view lineID) {
  std::vector<model::Attachment> out;
  for (Node* mime : All(mimeInfo, "MIME")) {
    model::Attachment a;
    a.MimeType = m.str(mime, "MIME_TYPE");
    std::string source = m.str(mime, "MIME_SOURCE");
    // A web address is never looked up as a file.
    (isWebAddress(source) ? a.URI : a.Filename) = std::move(source);
    std::string descr = m.str(mime, "MIME_DESCR"), alt = m.str(mime, "MIME_ALT");
    a.Description = firstNonEmpty({descr, alt});
    if (Node* data = xmlx::Find(mime, "MIME_EMBEDDED/MIME_DATA")) {
      std::string_view type = xmlx::AttrValue(data, "contentType");
      // The type stated on the embedded data takes precedence over MIME_TYPE.
      if (!type.empty()) a.MimeType = std::string(type);
      // White space is removed first because line breaks inside the element are no Base64
      // characters. If decoding fails, the attachment is still returned with its name and
      // description, but without data.
      Base64Decoded d = DecodeBase64(stripSpace(xmlx::RawText(data)), Base64Mode::AllOrNothing);
      if (d.ok) {
        a.Data = std::move(d.data);
      } else {
        m.find(model::Severity::Warning, "BLV-ATT", i18n::T("Eingebetteter Anhang ist nicht korrekt Base64-kodiert."),
               data);
      }
    }
    // Document attachments are requested with an empty lineID and stay unlinked; so do those of an
    // item without LINE_ITEM_ID.
    if (!lineID.empty()) a.LineIDs.emplace_back(lineID);
    a.Source = "MIME_INFO";
    m.str(mime, "MIME_PURPOSE");
    m.str(mime, "MIME_ORDER");
    m.str(mime, "FILE_HASH_VALUE");
    out.push_back(std::move(a));
  }
  return out;
}

model::Line otItem(mapper& m, Node* item, model::Document& doc) {
  model::Line line;
  line.ID = m.str(item, "LINE_ITEM_ID");
  readProduct(m, Child(item, "PRODUCT_ID"), line);
  readFeatures(m, Child(item, "PRODUCT_FEATURES"), line);
  readComponents(m, Child(item, "PRODUCT_COMPONENTS"), line);
  line.Quantity = m.dec(item, "QUANTITY", "");
  // Has to precede readReferences, which puts the unit behind partial quantities.
  line.Unit = m.str(item, "ORDER_UNIT");
  readPrice(m, Child(item, "PRODUCT_PRICE_FIX"), line);
  line.NetAmount = m.dec(item, "PRICE_LINE_AMOUNT", "");
  readReferences(m, item, line);
  if (Node* accounting = Child(item, "ACCOUNTING_INFO")) {
    std::string category = m.str(accounting, "COST_CATEGORY_ID"), type = m.str(accounting, "COST_TYPE");
    std::string account = m.str(accounting, "COST_ACCOUNT");
    line.AccountingRef = joinNonEmpty(" / ", {category, type, account});
  }
  readLogistics(m, Child(item, "LOGISTIC_DETAILS"), line);
  for (Node* remark : All(item, "REMARKS")) {
    std::string text = m.str(remark, "");
    if (!text.empty()) line.Notes.push_back(std::move(text));
  }
  // The id read at the start links each attachment to this line, as the line itself does not hold
  // them.
  for (model::Attachment& a : otMime(m, Child(item, "MIME_INFO"), line.ID)) doc.Attachments.push_back(std::move(a));
  return line;
}

// Expects doc.Taxes and the tax total to be empty, because both are only added to here.
void otTotals(mapper& m, Node* summary, model::Document& doc) {
  // VAT groups by the text form of the line rate ("" for lines without rate), in order of first
  // appearance.
  std::vector<model::TaxBreakdown> groups;
  // Holds positions in groups rather than pointers, which would become invalid when the vector
  // grows.
  std::unordered_map<std::string, std::size_t> byRate;
  model::Dec lineSum;
  for (const model::Line& l : doc.Lines) {
    // A line without a net amount adds to no sum and opens no group.
    if (!l.NetAmount.IsSet()) continue;
    lineSum = lineSum.Add(l.NetAmount);
    // The size before insertion is the index the new group gets. The first line of a rate also
    // sets the group's category, "S" if it has none; later lines of that rate only add to the
    // taxable amount.
    auto [at, fresh] = byRate.try_emplace(l.TaxPercent.String(), groups.size());
    if (fresh) {
      model::TaxBreakdown& g = groups.emplace_back();
      g.Category = firstNonEmpty({l.TaxCategory, "S"});
      g.Percent = l.TaxPercent;
    }
    model::TaxBreakdown& g = groups[at->second];
    g.Taxable = g.Taxable.Add(l.NetAmount);
  }

  model::Totals& t = doc.Totals;
  model::Dec goods = m.dec(summary, "NET_VALUE_GOODS", "");
  // A stated goods value replaces the sum for LineTotal and TaxExclusive, while the groups keep
  // the amounts summed from the lines.
  if (goods.IsSet()) lineSum = goods;
  t.LineTotal = lineSum;

  // The presence of TOTAL_TAX alone decides: the stated entries are then used and the computed
  // groups serve only to supply taxable amounts.
  if (Node* stated = Child(summary, "TOTAL_TAX")) {
    for (Node* n : All(stated, "TAX_DETAILS_FIX")) {
      model::TaxBreakdown b;
      model::Dec rate = m.dec(n, "TAX", "");
      if (rate.IsSet()) b.Percent = percentOf(rate);
      b.Category = taxCategoryOT(m.str(n, "TAX_CATEGORY"));
      b.Tax = m.dec(n, "TAX_AMOUNT", "");
      // Both sides were converted by percentOf, so a stated 0.19 finds the lines held under "19".
      // A rate that no line carries leaves Taxable unset.
      if (auto g = byRate.find(b.Percent.String()); g != byRate.end()) b.Taxable = groups[g->second].Taxable;
      m.str(n, "TAX_TYPE");
      t.TaxTotal = t.TaxTotal.Add(b.Tax);
      doc.Taxes.push_back(std::move(b));
    }
  } else {
    for (model::TaxBreakdown& g : groups) {
      // Tax is rounded once per group, not per line: 200.00 at 19 gives 3800 / 100 = 38.00. A
      // group without a rate gets no tax.
      if (g.Percent.IsSet()) g.Tax = g.Taxable.Mul(g.Percent).DivRound(hundred(), 2);
      t.TaxTotal = t.TaxTotal.Add(g.Tax);
      doc.Taxes.push_back(std::move(g));
    }
  }
  t.TaxExclusive = lineSum;

  model::Dec stated = m.dec(summary, "TOTAL_AMOUNT", "");
  // A stated total is kept even if it differs from net plus VAT. Without one, net 200.00 and VAT
  // 38.00 give 238.00, which is also the payable amount.
  t.TaxInclusive = stated.IsSet() ? stated : lineSum.Add(t.TaxTotal);
  t.Payable = t.TaxInclusive;
}

}  // namespace blv::parse::internal
