// UBL quotations.
#include <utility>

#include "parse/ubl.h"

namespace blv::parse::internal {

using xmlx::All;
using xmlx::Child;
using xmlx::Find;
using xmlx::Node;

namespace {

// Without a Delivery element the document's delivery data stays untouched. If there are several,
// the first one is used.
void readDelivery(mapper& m, Node* root, model::Document& doc) {
  Node* del = Child(root, "Delivery");
  if (del == nullptr) return;
  doc.Delivery.Address = ublAddress(m, Child(del, "DeliveryAddress"));
  if (Node* period = Child(del, "RequestedDeliveryPeriod")) {
    // Only the start counts; the rest of the period is read so that it is no extra.
    doc.Delivery.Date = m.date(period, "StartDate", "");
    m.str(period, "StartTime");
    m.date(period, "EndDate", "");
    m.str(period, "EndTime");
  }
}

// The values of a quotation line are split over two levels, the line itself and the LineItem
// inside it, so both are read and merged.
model::Line readLine(mapper& m, Node* ql) {
  model::Line line;
  Node* item = Child(ql, "LineItem");
  std::string own = m.str(ql, "ID");
  std::string itemID = m.str(item, "ID");
  // The outer ID has priority, and the item's ID steps in when that is empty. Both are read
  // beforehand, so the unused one is no extra.
  line.ID = firstNonEmpty({own, itemID});
  // The line's own notes come before those of the item.
  for (Node* parent : {ql, item}) {
    for (Node* note : All(parent, "Note")) line.Notes.push_back(m.str(note, ""));
  }
  Node* qty = Child(item, "Quantity");
  line.Quantity = m.dec(qty, "", "");
  line.Unit = m.attr(qty, "unitCode");
  line.NetAmount = m.dec(item, "LineExtensionAmount", "");
  // Read without being stored, because the line keeps just its net amount.
  m.dec(item, "TotalTaxAmount", "");
  ublPrice(m, Child(item, "Price"), line);
  ublItem(m, Child(item, "Item"), line);
  line.Allowances = ublAllowances(m, item);
  return line;
}

}  // namespace

void ublQuotation(mapper& m, Node* root, model::Document& doc) {
  doc.Kind = model::Kind::Quotation;
  doc.Standard = MsgKey("UBL Angebot (Quotation)");
  std::string pricing = m.str(root, "PricingCurrencyCode");
  std::string currency = m.str(root, "DocumentCurrencyCode");
  // The pricing currency wins over the document currency when both are given.
  doc.Currency = firstNonEmpty({pricing, currency});
  m.str(root, "LineCountNumeric");

  if (Node* validity = Child(root, "ValidityPeriod")) {
    // The start has no field in the model; reading it keeps it out of the extras.
    m.date(validity, "StartDate", "");
    doc.ValidUntil = m.date(validity, "EndDate", "");
  }
  if (Node* rfq = Child(root, "RequestForQuotationDocumentReference")) {
    addRef(doc.References, MsgKey("Ihre Anfrage"), ublRefWithDate(m, rfq, ""), "");
    m.str(rfq, "UUID");
  }

  doc.Seller = ublParty(m, Find(root, "SellerSupplierParty/Party"));
  m.str(root, "SellerSupplierParty/CustomerAssignedAccountID");
  Node* buyer = Find(root, "BuyerCustomerParty/Party");
  // The originator stands in when the buyer's Party element is missing. A Party that is present
  // but empty still counts as the buyer, so the originator is then not read here.
  doc.Buyer = ublParty(m, buyer != nullptr ? buyer : Find(root, "OriginatorCustomerParty/Party"));

  readDelivery(m, root, doc);
  doc.Delivery.Terms = m.str(root, "DeliveryTerms/SpecialTerms");
  ublPaymentTerms(m, root, doc);
  doc.DocAllowances = ublAllowances(m, root);
  ublTaxAndTotals(m, root, doc, "QuotedMonetaryTotal");
  // Lines are appended in document order.
  for (Node* ql : All(root, "QuotationLine")) doc.Lines.push_back(readLine(m, ql));
}

}  // namespace blv::parse::internal
