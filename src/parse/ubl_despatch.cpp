// UBL despatch advices.
#include <utility>

#include "parse/ubl.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Find;
using xmlx::Node;

namespace {

// Label of an order number, also on lines.
constexpr const char* kSalesOrderLabel = MsgKey("Auftragsnummer");

// Called with a present OrderReference. The order number goes to the header field, while the order
// date and the sales order number become labelled references; a missing or unreadable date adds no
// reference.
void readOrder(mapper& m, Node* order, model::Document& doc) {
  doc.OrderRef = m.str(order, "ID");
  model::Date date = m.date(order, "IssueDate", "");
  if (date.IsSet()) addRef(doc.References, MsgKey("Bestelldatum"), date.FormatDE(), "");
  addRef(doc.References, kSalesOrderLabel, m.str(order, "SalesOrderID"), "");
  // The result is dropped on purpose: reading the element marks it as used, which keeps it out of
  // the document's extras.
  m.str(order, "UUID");
}

// The gross weight as German number and unit, "kg" for the code KGM.
std::string grossWeight(mapper& m, Node* measure) {
  // The number comes first and the unit is added where there is one, so a measure without unitCode
  // gives the bare number. Codes other than KGM are shown as they stand.
  std::string number = decText(m, measure);
  std::string unit = m.attr(measure, "unitCode");
  if (unit == "KGM") unit = "kg";
  return joinNonEmpty(" ", {number, unit});
}

// Fills the delivery block from the shipment. The weight, package count and shipment number do not
// need a Delivery element; the dates and the address do.
void readShipment(mapper& m, Node* shipment, model::Document& doc) {
  model::Delivery& d = doc.Delivery;
  d.ShipmentID = m.str(shipment, "ID");
  if (Node* measure = Child(shipment, "GrossWeightMeasure")) d.GrossWeight = grossWeight(m, measure);
  d.PackageCount = m.str(shipment, "TotalTransportHandlingUnitQuantity");
  m.str(shipment, "Consignment/ID");

  Node* del = Child(shipment, "Delivery");
  if (del == nullptr) return;
  // The one assignment sets both dates from the actual delivery date. The fallbacks further down
  // write to d.Date alone.
  doc.DeliveryDate = d.Date = m.date(del, "ActualDeliveryDate", "");
  d.Address = ublAddress(m, Child(del, "DeliveryAddress"));
  // Without an actual date the requested, then the estimated period's start stands in; the
  // header's delivery date stays unset.
  if (Node* requested = Child(del, "RequestedDeliveryPeriod"); requested != nullptr && !d.Date.IsSet()) {
    d.Date = m.date(requested, "StartDate", "");
    // The times and the end date have no field in the model and are read just to count as used.
    // This happens only in the fallback: with an actual date the whole period stays unread.
    m.str(requested, "StartTime");
    m.date(requested, "EndDate", "");
    m.str(requested, "EndTime");
  }
  // Also reached when a requested period exists but gives no usable start. With a requested start
  // of 1 March and an estimated one of 5 March, the 1st is taken and the estimate is not read.
  if (!d.Date.IsSet()) d.Date = m.date(del, "EstimatedDeliveryPeriod/StartDate", "");
}

model::Line readLine(mapper& m, Node* dl) {
  model::Line line;
  line.ID = m.str(dl, "ID");
  for (Node* note : All(dl, "Note")) line.Notes.push_back(m.str(note, ""));
  m.str(dl, "LineStatusCode");
  Node* qty = Child(dl, "DeliveredQuantity");
  // qty may be null here; the quantity then stays unset and the unit empty.
  line.Quantity = m.dec(qty, "", "");
  line.Unit = m.attr(qty, "unitCode");
  line.BackorderQty = m.dec(dl, "BackorderQuantity", "");
  line.BackorderReason = m.str(dl, "BackorderReason");
  addRef(line.References, MsgKey("Offene Menge"), m.dec(dl, "OutstandingQuantity", "").FormatDE(-1), "");

  Node* olr = Child(dl, "OrderLineReference");
  // olr may be null and is passed on unchecked, so this block relies on the mapper and Child
  // accepting a null node.
  line.OrderLineRef = m.str(olr, "LineID");
  if (Node* order = Child(olr, "OrderReference")) {
    addRef(line.References, MsgKey("Bestellung"), ublRefWithDate(m, order, ""), "");
    addRef(line.References, kSalesOrderLabel, m.str(order, "SalesOrderID"), "");
    m.str(order, "UUID");
  }
  m.str(olr, "SalesOrderLineID");
  ublItem(m, Child(dl, "Item"), line);
  return line;
}

}  // namespace

// References are appended in call order: order date, sales order number, then the two customer
// numbers. Moving a call changes the order in which they appear in the document.
void ublDespatch(mapper& m, Node* root, model::Document& doc) {
  doc.Kind = model::Kind::DespatchAdvice;
  doc.Standard = MsgKey("UBL Lieferschein (DespatchAdvice)");
  doc.TypeCode = m.str(root, "DespatchAdviceTypeCode");
  m.str(root, "DocumentStatusCode");
  m.str(root, "LineCountNumeric");

  if (Node* order = Child(root, "OrderReference")) readOrder(m, order, doc);
  doc.Seller = ublParty(m, Find(root, "DespatchSupplierParty/Party"));
  addRef(doc.References, MsgKey("Unsere Kundennummer"), m.str(root, "DespatchSupplierParty/CustomerAssignedAccountID"),
         "");
  doc.Buyer = ublParty(m, Find(root, "DeliveryCustomerParty/Party"));
  addRef(doc.References, MsgKey("Ihre Kundennummer"),
         m.str(root, "DeliveryCustomerParty/SupplierAssignedAccountID"), "");
  // Read without being kept, like the status code and line count above, so that it does not turn
  // up among the extras.
  m.str(root, "DeliveryCustomerParty/CustomerAssignedAccountID");

  if (Node* shipment = Child(root, "Shipment")) readShipment(m, shipment, doc);
  for (Node* dl : All(root, "DespatchLine")) doc.Lines.push_back(readLine(m, dl));
}

}  // namespace blv::parse::internal
