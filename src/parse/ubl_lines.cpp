// UBL lines, items, prices and allowances.
#include <strings.h>

#include <utility>

#include "parse/ubl.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Find;
using xmlx::Node;

namespace {

// Label of a line's document reference.
constexpr const char* kDocumentLabel = MsgKey("Dokument");

// True for "true" in any case; "1" and everything else is false.
bool isTrue(std::string_view s) { return s.size() == 4 && ::strncasecmp(s.data(), "true", 4) == 0; }

// Each reference's number is added to the line's references. The first non-empty one with type
// code 130 or no code also becomes the object ID: for the codes 916, none and 130, the second is
// chosen.
void readLineReferences(mapper& m, Node* el, model::Line& line) {
  for (Node* ref : All(el, "DocumentReference")) {
    std::string id = m.str(ref, "ID");
    std::string code = m.str(ref, "DocumentTypeCode");
    if ((code == "130" || code.empty()) && line.ObjectID.empty()) line.ObjectID = id;
    addRef(line.References, kDocumentLabel, id, "");
  }
}

void readClassification(mapper& m, Node* c, model::Line& line) {
  Node* code = Child(c, "ItemClassificationCode");
  std::string v = m.str(code, "");
  // The list ID goes in front of the code: "STI" and "12345" give "STI 12345", and without a list
  // ID the code stands alone. An entry without a code is left out.
  if (!v.empty()) line.Classifications.push_back(joinNonEmpty(" ", {m.attr(code, "listID"), v}));
}

// Serial number and lot are independent: an instance may add one of them, both or neither.
void readInstance(mapper& m, Node* inst, model::Line& line) {
  std::string serial = m.str(inst, "SerialID");
  if (!serial.empty()) line.Serials.push_back(std::move(serial));
  Node* lotID = Child(inst, "LotIdentification");
  if (lotID == nullptr) return;
  std::string lot = m.str(lotID, "LotNumberID");
  model::Date expiry = m.date(lotID, "ExpiryDate", "");
  // The separator carries the label, so it appears only between two non-empty parts: "L-7" with
  // 31.12.2025 gives "L-7, MHD 31.12.2025", but a date without a lot number gives just
  // "15.01.2026". An unreadable date leaves the lot number alone.
  if (expiry.IsSet()) lot = joinNonEmpty(", MHD ", {lot, expiry.FormatDE()});
  if (!lot.empty()) line.Lots.push_back(std::move(lot));
}

}  // namespace

// Serves invoice and credit note lines alike and calls itself for sub-lines, so nesting of any
// depth becomes a tree in line.Sub.
model::Line ublInvoiceLine(mapper& m, Node* el) {
  model::Line line;
  line.ID = m.str(el, "ID");
  for (Node* note : All(el, "Note")) line.Notes.push_back(m.str(note, ""));

  Node* qty = Child(el, "InvoicedQuantity");
  // The credited quantity is a fallback for a missing element, not for an empty or invalid
  // invoiced quantity.
  if (qty == nullptr) qty = Child(el, "CreditedQuantity");
  line.Quantity = m.dec(qty, "", "BT-129");
  line.Unit = m.attr(qty, "unitCode");

  line.NetAmount = m.dec(el, "LineExtensionAmount", "BT-131");
  line.AccountingRef = m.str(el, "AccountingCost");
  if (Node* period = Child(el, "InvoicePeriod")) {
    line.Period.Start = m.date(period, "StartDate", "BT-134");
    line.Period.End = m.date(period, "EndDate", "BT-135");
  }
  line.OrderLineRef = m.str(el, "OrderLineReference/LineID");
  readLineReferences(m, el, line);
  line.Allowances = ublAllowances(m, el);
  ublItem(m, Child(el, "Item"), line);
  ublPrice(m, Child(el, "Price"), line);

  // One pass per element name, so sub-invoice lines come before sub-credit-note lines wherever
  // they stand in the file; within a name the file's order holds.
  for (std::string_view name : {"SubInvoiceLine", "SubCreditNoteLine"}) {
    for (Node* sub : All(el, name)) line.Sub.push_back(ublInvoiceLine(m, sub));
  }
  return line;
}

// Shared by invoice and despatch lines. A line without an Item keeps its item fields as they were.
void ublItem(mapper& m, Node* item, model::Line& line) {
  if (item == nullptr) return;
  line.Description = m.str(item, "Description");
  line.Name = m.str(item, "Name");
  line.BuyerItemID = m.str(item, "BuyersItemIdentification/ID");
  line.SellerItemID = m.str(item, "SellersItemIdentification/ID");
  line.StandardItemID = m.str(item, "StandardItemIdentification/ID");
  line.OriginCountry = m.str(item, "OriginCountry/IdentificationCode");
  for (Node* c : All(item, "CommodityClassification")) readClassification(m, c, line);
  if (Node* tax = Child(item, "ClassifiedTaxCategory")) {
    line.TaxCategory = m.str(tax, "ID");
    line.TaxPercent = m.dec(tax, "Percent", "BT-152");
    // The scheme ID is not stored; marking it as used keeps it from being reported as an extra.
    xmlx::MarkUsed(Find(tax, "TaxScheme/ID"));
  }
  for (Node* prop : All(item, "AdditionalItemProperty")) {
    // Both texts are read before the check on the value, so the name of a dropped property still
    // counts as read.
    std::string name = m.str(prop, "Name");
    std::string value = m.str(prop, "Value");
    // The name may be empty; a property without value says nothing.
    if (!value.empty()) line.Attributes.push_back({std::move(name), std::move(value), "BG-32"});
  }
  for (Node* inst : All(item, "ItemInstance")) readInstance(m, inst, line);
}

void ublPrice(mapper& m, Node* price, model::Line& line) {
  if (price == nullptr) return;
  line.Price = m.dec(price, "PriceAmount", "BT-146");
  line.PriceBaseQty = m.dec(price, "BaseQuantity", "BT-149");
  if (Node* ac = Child(price, "AllowanceCharge")) {
    // The discount itself is not kept: indicator and amount are read only to be checked.
    m.str(ac, "ChargeIndicator");
    // The gross price is the stated base amount, not a sum: a price of 9.00 with a discount of
    // 1.00 has its gross price of 10.00 from BaseAmount alone.
    line.GrossPrice = m.dec(ac, "BaseAmount", "BT-148");
    m.dec(ac, "Amount", "BT-147");
  }
}

// Reads the AllowanceCharge elements directly below parent, in file order. An entry with an
// invalid amount is kept with that amount unset.
std::vector<model::AllowanceCharge> ublAllowances(mapper& m, Node* parent) {
  std::vector<model::AllowanceCharge> out;
  for (Node* ac : All(parent, "AllowanceCharge")) {
    model::AllowanceCharge a;
    // A missing indicator reads as empty text and so makes the entry an allowance.
    a.Charge = isTrue(m.str(ac, "ChargeIndicator"));
    a.ReasonCode = m.str(ac, "AllowanceChargeReasonCode");
    a.Reason = m.str(ac, "AllowanceChargeReason");
    a.Percent = m.dec(ac, "MultiplierFactorNumeric", "BT-94");
    a.Amount = m.dec(ac, "Amount", "BT-92");
    a.BaseAmount = m.dec(ac, "BaseAmount", "BT-93");
    // Takes the first tax category; a second one stays unread and ends up in the extras.
    if (Node* tax = Child(ac, "TaxCategory")) {
      a.TaxCategory = m.str(tax, "ID");
      a.TaxPercent = m.dec(tax, "Percent", "BT-96");
      xmlx::MarkUsed(Find(tax, "TaxScheme/ID"));
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace blv::parse::internal
